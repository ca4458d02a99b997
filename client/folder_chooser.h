// Choosing a user folder (or the trash, ccopy, or a new folder).
#pragma once

#include "client/console_io.h"
#include "client/store/records.h"
#include "platform/dos/file.h"

namespace korvan {

inline constexpr int kChooseUserFoldersOnly = 1;
inline constexpr int kChooseEnterMeansAll = 2;

// What choose_folder returns beside a folder number.
inline constexpr int kChosenNewFolder = command_code::kBase + 'n';
inline constexpr int kChosenTrash = command_code::kBase + 't';
inline constexpr int kChosenCcopy = command_code::kBase + 'c';
inline constexpr int kChosenAll = command_code::kEmptyEnter;
inline constexpr int kChosenNone = command_code::kEsc;

// A folder number 1..count with `record` filled; kChosenNewFolder a folder
// was just created; kChosenTrash; kChosenCcopy; kChosenAll all folders
// (with kChooseEnterMeansAll); kChosenNone ESC or nothing to choose.
int choose_folder(store::FolderRecord* record, const char* heading, int flags);
int page_folder_table(store::FolderRecord* record, const char* heading, int flags);
int choose_folder_by_name(store::FolderRecord* record, const char* heading, int flags);
// 1 a record {0, new name, typed title} was appended to mbox.tbl.
int create_folder(store::FolderRecord* record);
int find_folder_by_title(dos::File& table, store::FolderRecord* record, const char* text);

}  // namespace korvan
