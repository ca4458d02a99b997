/*
 * Counts file steps and decides whether each goes on, fails with ENOSPC or ends the process. arm()
 * sets the target and action that count_step() checks against the running count.
 */
#include "platform/dos/fault.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace dos::fault {
namespace {

std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_target{0};
std::atomic<Action> g_action{Action::kNone};
std::atomic<bool> g_sticky{false};

int count_step(bool frees_space) {
  // Counted even when nothing is armed, so a dry run can measure an operation's steps.
  const uint64_t n = ++g_count;
  const Action action = g_action.load();
  if (action == Action::kNone) return 0;
  const uint64_t target = g_target.load();
  if (n == target) {
    if (action == Action::kStop) _exit(kStopExitCode);
    return ENOSPC;
  }
  // A disk that stays full still lets a file shrink, so a rollback can run.
  if (action == Action::kFail && g_sticky.load() && n > target && !frees_space) return ENOSPC;
  return 0;
}

}  // namespace

void arm(uint64_t n, Action action) {
  // The action stays off while the other fields change, so a step starting meanwhile finds nothing
  // armed.
  g_action = Action::kNone;
  g_sticky = false;
  g_target = n;
  g_count = 0;
  g_action = action;
}

void arm_sticky(uint64_t n) {
  arm(n, Action::kFail);
  // Must follow arm(), which clears the flag.
  g_sticky = true;
}

void disarm() { reset(); }

uint64_t steps() { return g_count.load(); }

void reset() {
  g_action = Action::kNone;
  g_sticky = false;
  g_target = 0;
  g_count = 0;
}

int step() { return count_step(false); }

int step_freeing() { return count_step(true); }

}  // namespace dos::fault
