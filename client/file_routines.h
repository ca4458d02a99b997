// How the client names and tests its files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/file.h"

namespace korvan {

// Kinds of the file-error report.
enum FileErrorKind { kFileOpen = 0, kFileCreate = 1, kFileAppend = 2 };

// Free bytes of the file system holding `path`, saturated at 0xFFFFFFFF.
// 0 with msg::kInvalidDrive when it cannot be read or the drive is invalid.
uint32_t drive_free_bytes(const std::string& path);
// 0 for an empty path or a missing file; saturated at 0xFFFFFFFF.
uint32_t file_size(const std::string& path);
// 1 when file a exists and b does not, or a's time stamp is strictly later
// than b's; else 0.
int file_is_newer(const std::string& a, const std::string& b);
// The same for names a and b in rc.
int rc_file_is_newer(const char* a, const char* b);
// First "<base>.NNN" in the temporary directory that no file (nor symlink)
// has. 1 found; 0 all 1000 in use.
int make_temp_file_name(std::string* out, const char* base);
// Creates the first free "<base>.NNN" in the temporary directory at once,
// exclusively and 0600. The returned file's ok() is false when none could be
// created; *path holds the last name tried.
dos::File create_temp_file(std::string* path, const char* base, dos::Mode mode);
// First "mboxNNNN" registered in neither mbox.tbl nor the folder directory.
// 1 found; 0 none free.
int find_free_folder_file_name(std::string* out);
std::string make_mailbox_path(std::string_view name);
std::string make_rc_path(std::string_view name);
// "File Error: Can't %s < %s >" between line ends.
void report_file_error(int kind, const std::string& path);
// Reads the data file up to and including its n-th separator line. A piece
// counts only when it begins a line. 1 found; 0 not (or n == 0).
int seek_to_message(dos::File& file, int n);

}  // namespace korvan
