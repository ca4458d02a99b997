// The folder list of tamber: pages of the folder table, the number reader,
// the keyword search and the key and line readers of its prompts.
#pragma once

#include <cstdint>
#include <utility>

#include "client/store/records.h"
#include "platform/dos/file.h"

namespace korvan::tamber {

// select_folder_from_list when the store has no user folder.
inline constexpr int kNoFolder = 10255;
// The keyword of the search: at most 41 bytes.
inline constexpr int kKeywordMax = 41;

// Pages through mbox.tbl of the folder directory until a folder is chosen.
// The chosen folder's number (1-based) with *out filled; command_code::kEsc for Esc (*out
// zeroed); kNoFolder, after "User Folder not found." (or silently when the
// table exists but cannot be read), when there is no user folder.
int select_folder_from_list(store::FolderRecord* out);

// Reads a folder number, a range or a command key. `allowed` holds the
// command keys taken besides the paging keys; with `hold` such a key waits
// for Enter. A command comes back as its command code in both halves.
std::pair<int32_t, int32_t> read_folder_selection(const char* allowed, bool hold);

// Offers, one after the other, each folder whose title holds `keyword`
// (ignoring case, double-byte characters whole): Enter takes it (*out
// filled, its number returned), Tab offers the next, Esc gives 0. 0 after
// "No folder found" at the end of the table.
int search_folder_by_keyword(dos::File& table, store::FolderRecord* out, const char* keyword);

// "[ text ]" and the select/next prompt; the key that ended it (Tab, Enter
// or Esc).
int show_found_folder_prompt(const char* text);

// Waits for a key of `allowed`. Esc, Enter, Tab and '?' return at once;
// another allowed key is echoed and held until Enter, which returns it in
// lower case (0 when none is held); Backspace forgets it.
int read_choice_key_immediate(const char* allowed);

// The line editor of the prompts. Flags: 1 echo '*', 2 offer the buffer's
// text and edit behind it, 4 take double-byte characters. `buf` holds
// max + 1 bytes. The length, or command_code::kEsc for Esc (the buffer
// emptied).
int edit_input_line(char* buf, int max, int flags);

}  // namespace korvan::tamber
