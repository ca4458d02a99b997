#include "tools/tamber/backup_settings.h"

#include <strings.h>

#include <charconv>
#include <cstring>

#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "tools/common/copy_trimmed.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"

namespace korvan::tamber {

BackupSettings g_backup_settings;

namespace {

using tools::print_message;

constexpr int kPageLinesDigits = 2;
constexpr int kSameNameMax = 6;

bool begins_with_nocase(const char* line, const char* key) {
  return strncasecmp(line, key, std::strlen(key)) == 0;
}

int16_t page_lines_of(const char* value) {
  int n = 0;
  const char* end = value + std::strlen(value);
  const auto [p, ec] = std::from_chars(value, end, n);
  if (ec != std::errc() || p == value || n < kPageLinesMin || n > kPageLinesMax)
    return kPageLinesDefault;
  return int16_t(n);
}

// The directory as the store compares it: '\' read as '/', one '/' at the end.
std::string as_prefix(const std::string& value) {
  std::string dir = dos::normalise_path(value);
  if (!dos::ends_with_separator(dir)) dir += dos::kPathSeparator;
  return dir;
}

// The directory on the host, its drive resolved; "" (no directory) on a
// drive that is not mapped, whatever the host has under a name like "q:".
std::string host_dir(const std::string& dir) {
  dos::HostPath resolved = dos::resolve_drive(dir);
  return resolved.status == dos::Status::kOk ? std::move(resolved.path) : std::string();
}

// `folder_host` is the folder directory's host_dir(), made at the first
// test and kept for the others of the same read.
bool is_folder_dir(const std::string& backup_dir, std::string* folder_host) {
  const std::string& folder_dir = tools::g_tool_paths.folder_dir;
  if (strcasecmp(backup_dir.c_str(), folder_dir.c_str()) == 0) return true;
  if (folder_host->empty()) *folder_host = host_dir(folder_dir);
  // "./", "../", a symlink or another drive letter lead to the same place.
  return dos::same_file(host_dir(backup_dir), *folder_host);
}

}  // namespace

int load_backup_settings() {
  g_backup_settings = BackupSettings{};
  const std::string path = tools::g_tool_paths.home_dir + kSettingsName;
  dos::File rc = dos::File::open_read(path, dos::Mode::kText);
  if (!rc.ok()) {
    print_message("", 1);
    tools::print_file_error(tools::kCantOpen, path);
    return 0;
  }
  const auto illegal = [&](int line_no) {
    print_message(path + ": Illegal description (line " + std::to_string(line_no) + ") .", 1);
    return 0;
  };
  char line[kSettingsPieceSize + 1];
  std::string folder_host;
  for (int line_no = 1; rc.read_line(line, sizeof line) > 0; ++line_no) {
    if (line[0] == '\n' || line[0] == ';' || line[0] == '#') continue;
    int key = -1;
    static constexpr const char* kKeys[] = {"BackupDir", "PageLines", "SameName"};
    for (int k = 0; k < 3 && key < 0; ++k) {
      if (begins_with_nocase(line, kKeys[k])) key = k;
    }
    if (key < 0) continue;
    const char* eq = std::strchr(line, '=');
    if (eq == nullptr) {
      print_message("", 1);
      return illegal(line_no);
    }
    const char* value = eq + 1;
    if (key == 0) {
      const std::string dir = tools::copy_trimmed(value, kBackupDirMax);
      g_backup_settings.backup_dir = dir.empty() ? std::string() : as_prefix(dir);
      if (!dir.empty() && is_folder_dir(g_backup_settings.backup_dir, &folder_host)) {
        print_message("", 1);
        print_message("Backup directory is the same of the mailbox.", 1);
        return illegal(line_no);
      }
    } else if (key == 1) {
      g_backup_settings.page_lines =
          page_lines_of(tools::copy_trimmed(value, kPageLinesDigits).c_str());
    } else {
      const std::string word = tools::copy_trimmed(value, kSameNameMax);
      if (strcasecmp(word.c_str(), "ask") == 0) {
        g_backup_settings.same_name = kSameNameAsk;
      } else if (strcasecmp(word.c_str(), "append") == 0) {
        g_backup_settings.same_name = kSameNameAppend;
      } else if (strcasecmp(word.c_str(), "rename") == 0) {
        g_backup_settings.same_name = kSameNameRename;
      } else {
        print_message("", 1);
        return illegal(line_no);
      }
    }
  }
  if (g_backup_settings.backup_dir.empty()) {
    print_message("", 1);
    print_message(path + ": Backup directory not found .", 1);
    return 0;
  }
  // A backup needs a directory to write into, not a file or nothing.
  if (!dos::is_directory(host_dir(g_backup_settings.backup_dir))) {
    print_message("", 1);
    print_message(g_backup_settings.backup_dir + ": Backup directory not found .", 1);
    return 0;
  }
  return 1;
}

}  // namespace korvan::tamber
