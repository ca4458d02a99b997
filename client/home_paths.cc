#include "client/home_paths.h"

#include <cstring>
#include <optional>
#include <vector>

#include "client/console_io.h"
#include "client/text_fields.h"
#include "platform/dos/env.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"

namespace korvan {

PathFormats g_paths;

namespace {

constexpr size_t kLongestPathValue = 128;

// The cleaned value of an environment variable, made a usable directory
// name: '\' becomes '/', a relative name is taken from the current
// directory. Empty when unset, blank, longer than 128 bytes, or holding a
// blank: such a value is refused, not cut, since a cut name is another
// directory, and the command lines that hand files below it to the editor,
// the viewer and the filters are split at blanks.
std::string directory_from_env(const char* name) {
  std::optional<std::string> raw = dos::get_env(name);
  if (!raw || raw->empty()) return "";
  std::vector<char> cleaned(raw->size() + 1);
  int length = copy_field_text(cleaned.data(), raw->c_str(), int(raw->size()));
  if (size_t(length) > kLongestPathValue) return "";
  if (std::memchr(cleaned.data(), ' ', size_t(length)) != nullptr) return "";
  std::string dir = dos::normalise_path(std::string_view(cleaned.data(), size_t(length)));
  if (dir.empty()) return dir;
  if (dir[0] != dos::kPathSeparator && dos::drive_letter(dir) == 0) {
    std::string cwd = dos::current_directory();
    if (!cwd.empty()) {
      if (!dos::ends_with_separator(cwd)) cwd += dos::kPathSeparator;
      dir = cwd + dir;
    }
  }
  return dir;
}

std::string as_prefix(std::string dir) {
  if (!dos::ends_with_separator(dir)) dir += dos::kPathSeparator;
  return dir;
}

void report_missing_home() {
  put_crlf();
  put_text(" Set korvan_directory path [KORVAN=] .", 0);
  put_crlf();
}

}  // namespace

int init_paths() {
  std::string home = directory_from_env("KORVAN");
  if (home.empty()) {
    report_missing_home();
    return 0;
  }
  // TMP and MBOX that cannot be used count as unset: temporary files then
  // go to the home directory, folders to its mailbox directory.
  std::string temp = directory_from_env("TMP");
  std::string folder = directory_from_env("MBOX");
  g_paths.home = as_prefix(home);
  g_paths.temp = temp.empty() ? g_paths.home : as_prefix(temp);
  // mail(1) uses MBOX for a file: only a directory is taken.
  g_paths.folder = !folder.empty() && dos::is_directory(folder) ? as_prefix(folder) : "";
  return 1;
}

}  // namespace korvan
