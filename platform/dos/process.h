// Child processes: argv words, PATH search only, no shell.
#pragma once

#include <string>
#include <vector>

namespace dos {

struct SpawnResult {
  bool started = false;  // false: not found or could not be started
  int exit_status = 0;   // exit code; a death by signal gives 128 + signal
};

// Runs argv[0] found on PATH (never the current directory first, never a
// shell) with the words converted for the host, and waits. The child gets
// default signal handling. The console must be suspended by the caller.
// A DOS name "prog.exe" that is not found is tried again as "prog".
SpawnResult spawn_and_wait(const std::vector<std::string>& argv);
// As spawn_and_wait, with the child started in the directory `dir` (an
// internal path, relative to the current directory when not absolute; a
// drive is resolved by the caller). This process's own current directory
// never changes. When `dir` cannot be entered nothing is started and
// *dir_failed (when given) is set; it is cleared otherwise.
SpawnResult spawn_and_wait_in(const std::string& dir, const std::vector<std::string>& argv,
                              bool* dir_failed = nullptr);

// The program `name` (no directory) on PATH: the first executable regular
// file of that name in an absolute PATH directory, in our path form. Empty
// and relative PATH entries (the current directory) are never searched. ""
// when none is found.
std::string find_on_path(const std::string& name);
// A companion program of this one: `name` on PATH as find_on_path finds
// it, else the executable file of that name in the directory of the
// running program (where it is installed beside it). "" when neither.
std::string find_companion_program(const std::string& name);

}  // namespace dos
