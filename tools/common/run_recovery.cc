/*
 * Turns the outcome of store::recover_run into console lines and a result of 1 to go on or 0 to
 * stop.
 */
#include "tools/common/run_recovery.h"

#include "client/store/run_journal.h"
#include "tools/common/tool_console.h"

namespace korvan::tools {

int recover_tool_run(const std::string& path, const RecoveryTexts& texts,
                     const std::function<bool()>& after_forward) {
  switch (store::recover_run(path)) {
    case store::RunRecovery::kClean:
      return 1;
    case store::RunRecovery::kRolledBack:
      print_message(texts.undone, 1);
      return 1;
    case store::RunRecovery::kRolledForward:
      // The order matters: when after_forward fails, the || skips the removal and the journal
      // stays.
      if (!after_forward() || !store::remove_run_journal(path)) break;
      print_message(texts.completed, 1);
      return 1;
    case store::RunRecovery::kDamaged:
      print_file_error(kCantOpen, path);
      return 0;
    case store::RunRecovery::kFailed:
      break;
  }
  // Reached from kFailed and from a roll forward whose finish or journal removal failed.
  print_message(texts.failed, 1);
  print_message("You should VERIFY mailbox.", 1);
  return 0;
}

}  // namespace korvan::tools
