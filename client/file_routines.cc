#include "client/file_routines.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "client/console_io.h"
#include "client/message_ids.h"
#include "client/settings_cache.h"
#include "client/text_fields.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"

namespace korvan {
namespace {

constexpr int kTempNameCount = 1000;
constexpr int kFolderNameCount = 10000;
constexpr size_t kSeekPieceSize = 128;

// The folder record fields this file needs (the whole record is 52 bytes).
constexpr size_t kFolderRecordSize = 52;
constexpr size_t kFolderNameOffset = 2;
constexpr size_t kFolderNameSize = 9;

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lower;
}

std::string temp_path(const char* base, int n) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".%03d", n % kTempNameCount);
  return g_paths.temp + base + suffix;
}

std::string folder_file_name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "mbox%04d", n % kFolderNameCount);
  return name;
}

// The lower-case names of every folder in mbox.tbl. A short record at the
// end (left by a failed append) names nothing.
std::set<std::string> registered_folder_names() {
  std::set<std::string> names;
  dos::File table = dos::File::open_read(make_mailbox_path("mbox.tbl"), dos::Mode::kBinary);
  if (!table.ok()) return names;
  uint8_t record[kFolderRecordSize];
  while (table.read(record, sizeof record) == sizeof record) {
    char name[kFolderNameSize];
    std::copy_n(record + kFolderNameOffset, kFolderNameSize, reinterpret_cast<uint8_t*>(name));
    name[kFolderNameSize - 1] = '\0';
    names.insert(ascii_lower(name));
  }
  table.close();
  return names;
}

// The lower-case folder names that have a data or index file in the folder
// directory, in any letter case, so that a file left behind is never taken
// over by a new folder.
std::set<std::string> folder_names_on_disk() {
  std::set<std::string> names;
  std::string sample = make_mailbox_path(folder_file_name(0));
  std::string dir = sample.substr(0, sample.size() - folder_file_name(0).size());
  for (const std::string& found : dos::find_files(dir, "mbox*")) {
    std::string name = ascii_lower(found);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".idx") == 0) {
      name.resize(name.size() - 4);
    }
    names.insert(name);
  }
  return names;
}

}  // namespace

uint32_t drive_free_bytes(const std::string& path) {
  dos::FreeSpace space = dos::free_space(path);
  if (space.status != dos::Status::kOk) {
    std::string drive;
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

int rc_file_is_newer(const char* a, const char* b) {
  dos::FileInfo info_a = dos::file_info(make_rc_path(a));
  if (info_a.status != dos::Status::kOk) return 0;
  dos::FileInfo info_b = dos::file_info(make_rc_path(b));
  if (info_b.status != dos::Status::kOk) return 1;
  return dos::mtime_later(info_a.mtime, info_b.mtime) ? 1 : 0;
}

int make_temp_file_name(std::string* out, const char* base) {
  for (int n = 0; n < kTempNameCount; ++n) {
    *out = temp_path(base, n);
    // A dangling symlink counts as taken: the name is not ours to write.
    if (!dos::name_exists(*out)) return 1;
  }
  return 0;
}

dos::File create_temp_file(std::string* path, const char* base, dos::Mode mode) {
  dos::File file = dos::create_numbered(g_paths.temp + base, path, mode, 0600);
  if (!file.ok()) *path = file.path();
  return file;
}

int find_free_folder_file_name(std::string* out) {
  std::set<std::string> taken = registered_folder_names();
  taken.merge(folder_names_on_disk());
  for (int n = 0; n < kFolderNameCount; ++n) {
    std::string name = folder_file_name(n);
    if (taken.count(name) != 0) continue;
    if (dos::name_exists(make_mailbox_path(name)) ||
        dos::name_exists(make_mailbox_path(name + ".idx"))) {
      continue;
    }
    *out = name;
    return 1;
  }
  return 0;
}

std::string make_mailbox_path(std::string_view name) {
  if (name.size() >= 4 && strncasecmp(name.data(), "mbox", 4) == 0 && !g_paths.folder.empty()) {
    return g_paths.folder + std::string(name);
  }
  return g_paths.home + "mailbox/" + std::string(name);
}

std::string make_rc_path(std::string_view name) { return g_paths.home + "rc/" + std::string(name); }

void report_file_error(int kind, const std::string& path) {
  static constexpr const char* kKinds[] = {"open.", "create.", "append."};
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
