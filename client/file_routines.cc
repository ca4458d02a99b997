/*
 * Builds the paths of mailbox, rc and temporary files, and answers questions about files: size,
 * age, free space and the next unused name. Paths are made by plain appending to the directories
 * in g_paths, which therefore have to end in a slash. It also words the common file error and
 * positions a data file at a message by counting separator lines.
 */
#include "client/file_routines.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/console_io.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/store/store_files.h"
#include "client/text_fields.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"

namespace korvan {
namespace {

// read_line keeps one byte for the NUL, so a longer line arrives in pieces of up to 127 bytes.
constexpr size_t kSeekPieceSize = 128;

}  // namespace

uint32_t drive_free_bytes(const std::string& path) {
  dos::FreeSpace space = dos::free_space(path);
  if (space.status != dos::Status::kOk) {
    std::string drive;
    // Stays empty when the path names no drive letter.
    if (char letter = dos::drive_letter(path)) drive = {letter, ':'};
    put_message_format(msg::kInvalidDrive, 1, {drive});
    return 0;
  }
  return dos::saturate32(space.bytes);
}

uint32_t file_size(const std::string& path) {
  if (path.empty()) return 0;
  return dos::saturate32(dos::file_size64(path));
}

int file_is_newer(const std::string& a, const std::string& b) {
  dos::FileInfo info_a = dos::file_info(a);
  // File a is tested first, so two missing files give 0 and not 1.
  if (info_a.status != dos::Status::kOk) return 0;
  dos::FileInfo info_b = dos::file_info(b);
  if (info_b.status != dos::Status::kOk) return 1;
  return dos::mtime_later(info_a.mtime, info_b.mtime) ? 1 : 0;
}

int rc_file_is_newer(const char* a, const char* b) {
  return file_is_newer(make_rc_path(a), make_rc_path(b));
}

int make_temp_file_name(std::string* out, const char* base) {
  // Nothing is reserved: another program can take the name before the caller creates the file.
  // create_temp_file closes that gap.
  return dos::first_free_numbered_name(g_paths.temp + base, out) ? 1 : 0;
}

dos::File create_temp_file(std::string* path, const char* base, dos::Mode mode) {
  std::string stem;
  stem.reserve(g_paths.temp.size() + std::strlen(base));
  stem.append(g_paths.temp).append(base);
  dos::File file = dos::create_numbered(stem, path, mode, 0600);
  if (!file.ok()) *path = file.path();
  return file;
}

int find_free_folder_file_name(std::string* out) {
  const std::string first = store::numbered_folder_file_name(0);
  // The directory is found by building the path of a sample name and cutting the name off again,
  // so it follows the choice made in make_mailbox_path.
  const std::string sample = make_mailbox_path(first);
  const std::string dir = sample.substr(0, sample.size() - first.size());
  dos::File table =
      dos::File::open_read(make_mailbox_path(store::kFolderTable), dos::Mode::kBinary);
  const int found = store::next_free_folder_file_name(dir, table, out);
  table.close();
  return found;
}

std::string make_mailbox_path(std::string_view name) {
  std::string path;
  // A test of the first four letters in either case, so the index files and mbox.tbl move to the
  // folder directory too. The size is checked first because a string_view need not end in NUL.
  if (name.size() >= 4 && strncasecmp(name.data(), "mbox", 4) == 0 && !g_paths.folder.empty()) {
    path.reserve(g_paths.folder.size() + name.size());
    path.append(g_paths.folder).append(name);
    return path;
  }
  const std::string_view dir = store::kMailboxDir;
  path.reserve(g_paths.home.size() + dir.size() + name.size());
  path.append(g_paths.home).append(dir).append(name);
  return path;
}

std::string make_rc_path(std::string_view name) {
  std::string path;
  path.reserve(g_paths.home.size() + 3 + name.size());
  path.append(g_paths.home).append("rc/").append(name);
  return path;
}

void report_file_error(int kind, const std::string& path) {
  static constexpr const char* kKinds[] = {"open.", "create.", "append."};
  // An unknown kind is reported as an open error, which keeps the index inside the table.
  const char* what = kKinds[(kind >= kFileOpen && kind <= kFileAppend) ? kind : kFileOpen];
  put_crlf();
  put_text(std::string("File Error: Can't ") + what + " < " + path + " >", 1);
  put_crlf();
}

int seek_to_message(dos::File& file, int n) {
  if (n <= 0) return 0;
  char piece[kSeekPieceSize];
  int count = 0;
  bool line_start = true;
  while (size_t length = file.read_line(piece, sizeof piece)) {
    bool ends_line = piece[length - 1] == '\n';
    // Only a piece that begins a line can be a separator: the tail of a long
    // body line is text, whatever it holds.
    if (line_start && is_separator_line(piece) && ++count == n) {
      // Leave the file at the line after the separator, even a long one.
      while (!ends_line && (length = file.read_line(piece, sizeof piece)) != 0) {
        ends_line = piece[length - 1] == '\n';
      }
      return 1;
    }
    line_start = ends_line;
  }
  return 0;
}

}  // namespace korvan
