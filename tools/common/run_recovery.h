// What a tool that moves mail does first about an earlier run of its own
// that stopped: the run journal (client/store/run_journal.h) rolls it back,
// or forward.
#pragma once

#include <functional>
#include <string>

namespace korvan::tools {

struct RecoveryTexts {
  const char* undone;     // "An interrupted sort was undone."
  const char* completed;  // "An interrupted sort was completed."
  const char* failed;     // "Mail sort failed.", before "You should VERIFY mailbox."
};

// Recovers the run of the journal at `path`. After a roll forward
// `after_forward` finishes what the run left (the folder counts), and only
// when it returns true is the journal removed. 1 when the store is ready
// (with the undone or completed line when there was a run); 0 after the file
// error of a journal that cannot be read, or after the failed lines.
int recover_tool_run(const std::string& path, const RecoveryTexts& texts,
                     const std::function<bool()>& after_forward);

}  // namespace korvan::tools
