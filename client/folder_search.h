// The folder search: a text looked for in one user folder or in all of
// them, each message with a hit offered in the hit menu.
#pragma once

#include "client/store/records.h"

namespace korvan {

void search_folders();

// Searches one user folder for `text`, offering each message with a hit in
// the hit menu. The number of messages with a hit (a message counts once,
// however many of its lines hold the text), plus command_code::kEsc when the user
// stopped the search with ESC or the data file could not be opened
// (reported).
int search_folder(const store::FolderRecord& folder, const char* text);

}  // namespace korvan
