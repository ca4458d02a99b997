// Choosing a user folder (or the trash, ccopy, or a new folder).
#pragma once

#include "client/store/records.h"
#include "platform/dos/file.h"

namespace korvan {

inline constexpr int kChooseUserFoldersOnly = 1;
inline constexpr int kChooseEnterMeansAll = 2;

// A folder number 1..count with `record` filled; 10110 a folder was just
// created; 10116 trash; 10099 ccopy; 10000 all folders; 10027 ESC or
// nothing to choose.
int choose_folder(store::FolderRecord* record, const char* heading, int flags);
int page_folder_table(store::FolderRecord* record, const char* heading, int flags);
int choose_folder_by_name(store::FolderRecord* record, const char* heading, int flags);
// 1 a record {0, new name, typed title} was appended to mbox.tbl.
int create_folder(store::FolderRecord* record);
int find_folder_by_title(dos::File& table, store::FolderRecord* record, const char* text);

}  // namespace korvan
