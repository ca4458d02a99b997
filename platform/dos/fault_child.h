// Test helper: runs an operation in a forked child with the fault injector
// armed, so that a stop (or a failure that leaves process state behind)
// does not touch the test itself.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "platform/dos/fault.h"

namespace dos::testing {

// Arms step n in the child: mode 0 fails that step, 1 fails it and every
// later one (a full disk), 2 stops the process there. Returns the child's
// exit status (the op's result, or fault::kStopExitCode), -1 when it did
// not exit normally.
inline int run_in_child(uint64_t n, int mode, const std::function<int()>& op) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (mode == 0) fault::arm(n, fault::Action::kFail);
    if (mode == 1) fault::arm_sticky(n);
    if (mode == 2) fault::arm(n, fault::Action::kStop);
    _exit(op());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace dos::testing
