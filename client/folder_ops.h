// The client's operations on stored messages: move a range between
// folders, ask before unread mail goes to the trash, extract a range into a
// text file, change status letters. None of them can lose a message: a
// failure or a crash at any step leaves every message in the source or the
// target (at worst a copy in both), with index and data in step.
#pragma once

#include <string>

#include "client/store/folder_rewrite.h"

namespace korvan {

// 1 moved; 0 not (the reason was shown, or the user cancelled).
int move_messages(const char* source, int first, int last, const char* target);
// 1 go on; 0 stop.
int check_unread_before_trash(const char* folder, int first, int last);
// Appends messages first..last (without separators) to `output_path` in
// text mode; a non-zero `hide` leaves the filtered header fields out.
// 1 appended; 0 not (reported; a partial append is rolled back).
int extract_messages(const char* folder, int first, int last, const std::string& output_path,
                     int hide);
// 1 after the pass; 0 the index file cannot be opened.
int set_message_status(const char* folder, int first, int last, char status);

// The data and index files of a folder, with a move left half done by a
// crash finished first. A caller that works on one folder several times
// while nothing moves messages out of it (a send run on the outbox) makes
// them once and passes them to the forms below.
store::FolderPaths ready_folder_paths(const char* folder);
int extract_messages(const store::FolderPaths& folder, int first, int last,
                     const std::string& output_path, int hide);
int set_message_status(const store::FolderPaths& folder, int first, int last, char status);
// Non-zero when the header line is to be hidden.
int is_filtered_header(const char* line);
// Removes every 0x1A byte from a text file by rewriting it beside itself
// and renaming it over the original. 1 done (or nothing to do); 0 failed.
int strip_ctrl_z(const std::string& path);

}  // namespace korvan
