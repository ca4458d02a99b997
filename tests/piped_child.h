// Runs a built program without a terminal for whole-program tests: its
// standard input a pipe that holds a script of keys and then ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvan::testing {

// Starts `argv` in `dir` (the current one when empty) with `env` added to
// this process's environment, `input` then the end as its standard input
// and its output thrown away. Its pid, or -1.
pid_t spawn_with_input(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env, const std::string& dir,
                       const std::string& input);
// Waits for the child: its exit status, 128 + the signal that killed it, or
// -1.
int wait_status(pid_t pid);

// Kills `pid` with SIGKILL after `delay_us` microseconds and reaps it; its
// status as wait_status gives it (0 when it had ended by then).
int kill_after(pid_t pid, int64_t delay_us);

}  // namespace korvan::testing
