// The one runner of every child program.
#pragma once

#include <string>

namespace korvan {

// Splits the line into words at blanks and TABs (no quoting, no shell),
// runs word 0 found on PATH and waits. The child's exit status (a death by
// a signal is non-zero), or -1 when it was not started (message 154 shown).
int run_command_line(const char* line);
// Shows / edits one file with viewer_command / editor_command. 1 the
// program ran (whatever its status); 0 it was not started.
int run_viewer(const std::string& path);
int run_editor(const std::string& path);

}  // namespace korvan
