#include "tools/common/tool_paths.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>

#include "client/store/records.h"
#include "platform/dos/env.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "tools/common/copy_trimmed.h"
#include "tools/common/tool_console.h"

namespace korvan::tools {

ToolPaths g_tool_paths;

namespace {

// The trimmed value of a variable; nullopt when unset or empty, or when the
// trimmed text is longer than 128 bytes.
std::optional<std::string> directory_value(const char* name) {
  const std::optional<std::string> raw = dos::get_env(name);
  if (!raw || raw->empty()) return std::nullopt;
  // Trimmed in full first, so that an over-long value is seen and refused.
  std::string trimmed = copy_trimmed(raw->c_str(), int(raw->size()));
  if (trimmed.size() > size_t(kLongestDirValue)) return std::nullopt;
  return dos::normalise_path(trimmed);
}

std::string as_prefix(std::string dir) {
  if (!dos::ends_with_separator(dir)) dir += dos::kPathSeparator;
  return dir;
}

std::string work_file_name(const std::string& base, int n) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%3d", n);
  return g_tool_paths.work_dir + base + suffix;
}

std::string lower_ascii(const char* text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

int resolve_home_and_folder_dirs() {
  g_tool_paths.home_dir.clear();
  g_tool_paths.folder_dir.clear();
  if (const std::optional<std::string> home = directory_value("KORVAN")) {
    g_tool_paths.home_dir = as_prefix(*home);
  }
  if (g_tool_paths.home_dir.empty()) {
    print_message(" Korvan directory path [KORVAN=] required.", 1);
    return 0;
  }
  // mail(1) uses MBOX for a mailbox file: only a directory is taken.
  if (const std::optional<std::string> folder = directory_value("MBOX")) {
    if (!folder->empty() && dos::is_directory(*folder))
      g_tool_paths.folder_dir = as_prefix(*folder);
  }
  if (g_tool_paths.folder_dir.empty()) {
    g_tool_paths.folder_dir = g_tool_paths.home_dir + kMailboxDirName;
  }
  return 1;
}

uint32_t stat_file_size(const std::string& path) {
  const dos::FileInfo info = dos::file_info(path);
  if (info.status != dos::Status::kOk || !info.is_regular) return 0;
  return dos::saturate32(info.size);
}

int make_work_file_name(std::string* out_path, const std::string& base) {
  for (int n = 0; n < kWorkNameCount; ++n) {
    *out_path = work_file_name(base, n);
    if (!dos::name_exists(*out_path)) return 1;
  }
  return 0;
}

dos::File create_work_file(std::string* out_path, const std::string& base, dos::Mode mode) {
  dos::File file;
  for (int n = 0; n < kWorkNameCount; ++n) {
    *out_path = work_file_name(base, n);
    file = dos::File::create_exclusive(*out_path, mode, 0600);
    if (file.ok() || file.error() != EEXIST) return file;
  }
  return file;
}

int next_free_folder_file_name(std::string* out_name, dos::File& table) {
  // One pass over the table gives the same answer as a pass per candidate.
  std::set<std::string> taken;
  if (table.seek(0)) {
    uint8_t bytes[store::kFolderRecordSize];
    while (table.read(bytes, sizeof bytes) == sizeof bytes) {
      taken.insert(lower_ascii(store::decode_folder_record(bytes).name));
    }
  }
  for (int n = 0; n < kFolderNameCount; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "mbox%04d", n);
    if (taken.count(name) != 0) continue;
    // A file left without its record (an interrupted registration) must
    // not receive another folder's mail.
    const std::string path = g_tool_paths.folder_dir + name;
    if (dos::name_exists(path) || dos::name_exists(path + ".idx")) continue;
    *out_name = name;
    return 1;
  }
  return 0;
}

}  // namespace korvan::tools
