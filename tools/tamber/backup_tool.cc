/*
 * Takes a run from banner to exit status. Paths are resolved first because the settings file is
 * found through them, and a failed step ends with 1. Then each pass lets the user pick one folder
 * and moves it, until Esc.
 */
#include "tools/tamber/backup_tool.h"

#include "client/console_io.h"
#include "platform/console/console.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"
#include "tools/tamber/backup_folder.h"
#include "tools/tamber/backup_settings.h"
#include "tools/tamber/folder_list.h"

namespace korvan::tamber {
namespace {

int finish(int status) {
  console::flush();
  return status;
}

}  // namespace

int run_backup_tool() {
  tools::print_message("", 1);
  tools::print_message("   Mailbox BackUp utility for Korvan : folders into a backup store", 1);
  if (!tools::resolve_home_and_folder_dirs()) return finish(1);
  // An earlier backup that stopped is undone or completed first.
  if (!recover_interrupted_backup()) return finish(1);
  if (!load_backup_settings()) return finish(1);
  for (;;) {
    store::FolderRecord chosen;
    // The table is opened anew in each call, so the list shows the counts the last backup left.
    const int r = select_folder_from_list(&chosen);
    if (r == kNoFolder) return finish(1);
    if (r == command_code::kEsc) return finish(0);
    if (!backup_folder(chosen)) {
      tools::print_message("Fatal error.. stop.", 1);
      return finish(1);
    }
  }
}

}  // namespace korvan::tamber
