// Where the mailbox tools find the store, and how they name their work files.
//
// The prefixes end in '/'. A file of the home tree is named by appending its
// relative name to home_dir; mbox.tbl and the user folders "mboxNNNN" by
// appending to folder_dir. The inbox is always under home_dir, whatever
// folder_dir is.
#pragma once

#include <cstdint>
#include <string>

#include "client/store/store_files.h"
#include "platform/dos/file.h"

namespace korvan::tools {

struct ToolPaths {
  std::string home_dir;
  std::string folder_dir;
  // Where the sorters build their work files; empty until their space plan
  // sets it (the current directory until then).
  std::string work_dir;
};
extern ToolPaths g_tool_paths;

// The store's files as the tools name them, relative to home_dir or
// folder_dir.
inline constexpr const char* kFolderTableName = store::kFolderTable;
inline constexpr const char* kMailboxDirName = store::kMailboxDir;
inline constexpr char kInboxName[] = "mailbox/inbox";
inline constexpr char kInboxIndexName[] = "mailbox/inbox.idx";
// Longest value of KORVAN or MBOX taken (after trimming).
inline constexpr int kLongestDirValue = 128;
// Candidates of the work-file numbers 0 .. 999.
inline constexpr int kWorkNameCount = dos::kNumberedNameCount;

// Sets home_dir from KORVAN and folder_dir from MBOX (trimmed; '\' read as
// '/'). A KORVAN made only of blanks names the root directory. MBOX that is
// unset, blank, longer than 128 bytes or not a directory gives home_dir +
// "mailbox/". Returns 1; 0 after printing " Korvan directory path [KORVAN=]
// required." when KORVAN is unset, empty or longer than 128 bytes (a cut
// value would name another directory).
int resolve_home_and_folder_dirs();

// Size of the regular file in bytes, saturated at 0xFFFFFFFF; 0 when it is
// missing, not a regular file or cannot be examined.
uint32_t stat_file_size(const std::string& path);

// work_dir + base + "." + the number in three places padded with blanks
// ("data.  7", "index. 42"): the first of 0..999 that no file, directory or
// symlink has. Returns 1 with *out_path set; 0 when all 1000 are taken.
int make_work_file_name(std::string* out_path, const std::string& base);
// Creates the work file of that name form at once, exclusively (never
// through a symlink) with mode 0600, taking the next number while a name is
// taken. *out_path holds the name created, or the last one tried; the
// returned file's ok() is false when none could be created.
dos::File create_work_file(std::string* out_path, const std::string& base, dos::Mode mode);

// The first "mboxNNNN" (0000..9999) that no record of the open folder table
// names (compared ignoring ASCII case) and whose data and index files do not
// exist in folder_dir. The table is read from its start. Returns 1 with
// *out_name set; 0 when none is free.
int next_free_folder_file_name(std::string* out_name, dos::File& table);
// The same name for the store in `dir_prefix` (ending in '/'), whose own
// mbox.tbl is read; a table that is missing names nothing, so an empty
// directory gives "mbox0000". Returns 1 with *out_name set; 0 when none of
// the 10000 names is free.
int next_free_folder_file_name_in_dir(std::string* out_name, const std::string& dir_prefix);

}  // namespace korvan::tools
