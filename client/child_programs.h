// The one runner of every child program.
#pragma once

#include <functional>
#include <string>

#include "platform/dos/file.h"

namespace korvan {

// Splits the line into words at blanks and TABs (no quoting, no shell),
// runs word 0 found on PATH and waits. The child's exit status (a death by
// a signal is non-zero), or -1 when it was not started (msg::kCannotRun shown).
int run_command_line(const char* line);
// Shows / edits one file with viewer_command / editor_command. 1 the
// program ran (whatever its status); 0 it was not started.
int run_viewer(const std::string& path);
int run_editor(const std::string& path);
// Writes a private temporary file (its name from `stem`) with
// `write_lines`, shows it with the viewer and removes it. 0 shown (or the
// viewer would not start); command_code::kEsc when the file cannot be written
// (reported).
int show_in_viewer(const char* stem, const std::function<void(dos::File&)>& write_lines);

}  // namespace korvan
