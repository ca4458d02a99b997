// Fault injection for crash and full-disk tests.
//
// Every mutating file call of this layer (create, open for writing, write,
// flush, fsync, close of a written file, rename, remove, truncate) counts one
// step. A test arms the injector to fail the Nth step with ENOSPC, or to stop
// the process there with _exit (a crash in the middle of an operation; run
// it in a forked child).
#pragma once

#include <cstdint>

namespace dos::fault {

enum class Action { kNone, kFail, kStop };

// Arms the injector: step `n` (1-based, counted from now) gets `action`.
void arm(uint64_t n, Action action);
// With kFail, also fail every step after the Nth (a disk that stays full).
void arm_sticky(uint64_t n);
void disarm();
// Steps counted since the last arm()/disarm()/reset().
uint64_t steps();
void reset();

// Called by the layer before each mutating step. Returns 0 to go on, or an
// errno value (ENOSPC) to fail the step. With kStop it does not return.
int step();
// The same for a step that only frees space (truncate, remove). It fails
// when it is the armed step itself, but never through arm_sticky: a full
// disk still lets a file shrink, so a rollback after a failed write runs.
int step_freeing();

// The exit status a stopped process ends with.
inline constexpr int kStopExitCode = 86;

}  // namespace dos::fault
