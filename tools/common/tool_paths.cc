/*
 * Turns two environment variables into the directory prefixes of the mail store, keeps them in the
 * global g_tool_paths, and builds file names by appending to them. resolve_home_and_folder_dirs
 * has to succeed before next_free_folder_file_name is of use, since that reads folder_dir; the two
 * work-file functions read work_dir alone.
 */
#include "tools/common/tool_paths.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "client/store/store_files.h"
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
  // Emptiness is tested before trimming, so a value of blanks passes and comes back as an empty
  // string, not as nullopt.
  if (!raw || raw->empty()) return std::nullopt;
  // Trimmed in full first, so that an over-long value is seen and refused.
  std::string trimmed = copy_trimmed(raw->c_str(), int(raw->size()));
  if (trimmed.size() > size_t(kLongestDirValue)) return std::nullopt;
  return dos::normalise_path(trimmed);
}

// An empty string becomes "/", "/a" becomes "/a/", and "/a/" stays as it is.
std::string as_prefix(std::string dir) {
  if (!dos::ends_with_separator(dir)) dir += dos::kPathSeparator;
  return dir;
}

}  // namespace

int resolve_home_and_folder_dirs() {
  // Both are cleared first, so a failing call leaves no directory from an earlier one.
  g_tool_paths.home_dir.clear();
  g_tool_paths.folder_dir.clear();
  if (const std::optional<std::string> home = directory_value("KORVAN")) {
    g_tool_paths.home_dir = as_prefix(*home);
  }
  // as_prefix returns at least the separator, so an empty home_dir can only mean that the value
  // was refused.
  if (g_tool_paths.home_dir.empty()) {
    print_message(" Korvan directory path [KORVAN=] required.", 1);
    return 0;
  }
  // mail(1) uses MBOX for a mailbox file: only a directory is taken.
  if (const std::optional<std::string> folder = directory_value("MBOX")) {
    // A blank MBOX has to be stopped here, as as_prefix would turn it into the root.
    if (!folder->empty() && dos::is_directory(*folder))
      g_tool_paths.folder_dir = as_prefix(*folder);
  }
  if (g_tool_paths.folder_dir.empty()) {
    g_tool_paths.folder_dir = g_tool_paths.home_dir + store::kMailboxDir;
  }
  return 1;
}

uint32_t stat_file_size(const std::string& path) {
  const dos::FileInfo info = dos::file_info(path);
  // An existing empty file gives 0 too, so 0 alone does not tell a caller that the file is
  // missing.
  if (info.status != dos::Status::kOk || !info.is_regular) return 0;
  return dos::saturate32(info.size);
}

int make_work_file_name(std::string* out_path, const std::string& base) {
  return dos::first_free_numbered_name(g_tool_paths.work_dir + base, out_path,
                                       dos::NumberPad::kBlanks)
             ? 1
             : 0;
}

dos::File create_work_file(std::string* out_path, const std::string& base, dos::Mode mode) {
  dos::File file = dos::create_numbered(g_tool_paths.work_dir + base, out_path, mode, 0600,
                                        dos::NumberPad::kBlanks);
  if (!file.ok()) *out_path = file.path();
  return file;
}

int next_free_folder_file_name(std::string* out_name, dos::File& table) {
  return store::next_free_folder_file_name(g_tool_paths.folder_dir, table, out_name);
}

int next_free_folder_file_name_in_dir(std::string* out_name, const std::string& dir_prefix) {
  // The result of the open is not checked: a directory without a table is a valid case, and the
  // search then goes by the files alone.
  dos::File table = dos::File::open_read(dir_prefix + kFolderTableName, dos::Mode::kBinary);
  return store::next_free_folder_file_name(dir_prefix, table, out_name);
}

}  // namespace korvan::tools
