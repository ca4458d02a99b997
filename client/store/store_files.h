// The names of the store's files, and how a new folder file is named.
//
// The home tree keeps the standard folders and, unless MBOX names another
// directory, mbox.tbl and the user folders under "mailbox/". A folder is a
// data file and an index file of the same name with ".idx" added.
#pragma once

#include <string>

#include "platform/dos/file.h"

namespace korvan::store {

inline constexpr char kMailboxDir[] = "mailbox/";
inline constexpr char kFolderTable[] = "mbox.tbl";
inline constexpr char kIndexSuffix[] = ".idx";
inline constexpr char kInbox[] = "inbox";
inline constexpr char kOutbox[] = "outbox";
inline constexpr char kTrash[] = "trash";
inline constexpr char kCcopy[] = "ccopy";

// Candidates of the folder file names "mbox0000" .. "mbox9999".
inline constexpr int kFolderNameCount = 10000;

// "mbox" and the number in four digits (taken modulo 10000).
std::string numbered_folder_file_name(int n);

// The first "mboxNNNN" that no record of `table` names (compared ignoring
// ASCII case; read from its start; a table that is not open names nothing,
// a short record at its end neither) and that no data or index file in
// `folder_dir` (ending in '/') has, in any letter case: a file left without
// its record must not receive another folder's mail. 1 with *out set; 0 when
// none of the 10000 is free.
int next_free_folder_file_name(const std::string& folder_dir, dos::File& table, std::string* out);

}  // namespace korvan::store
