// Covers: tools/tamber/backup_settings.cc
// Options: -max_len=2048
// A user's rc/tamber.rc read into tamber's settings. The home is the
// current directory while it is read, and drive B:, so a relative or a drive-letter
// BackupDir can name its backup/ (a directory) or mailbox/ (the folder
// directory, refused). Settings that load name a directory that is not the
// folder directory, with page lines and the same-name choice in range.
#include <strings.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "tools/common/tool_paths.h"
#include "tools/tamber/backup_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  using namespace korvan::tamber;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  // The home stays the current directory from the first input on: nothing
  // else here depends on it.
  static const bool ready = [] {
    home.make_directory("backup");
    setenv("KORVAN_DRIVE_B", home.dir().c_str(), 1);
    return tools::resolve_home_and_folder_dirs() == 1 && dos::change_directory(home.dir());
  }();
  if (!ready) __builtin_trap();
  home.restore_globals();
  home.write(kSettingsName, {reinterpret_cast<const char*>(data), size});
  const int loaded = load_backup_settings();
  const BackupSettings& s = g_backup_settings;
  if (s.page_lines < kPageLinesMin || s.page_lines > kPageLinesMax) __builtin_trap();
  if (loaded == 1) {
    if (s.backup_dir.empty() || !dos::ends_with_separator(s.backup_dir)) __builtin_trap();
    if (s.same_name < kSameNameAsk || s.same_name > kSameNameRename) __builtin_trap();
    const dos::HostPath dir = dos::resolve_drive(s.backup_dir);
    if (dir.status != dos::Status::kOk || !dos::is_directory(dir.path)) __builtin_trap();
    if (dos::same_file(dir.path, tools::g_tool_paths.folder_dir)) __builtin_trap();
  }
  return 0;
}
