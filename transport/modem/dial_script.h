// Dial scripts: named sections of rc/rs232c.rc that say how the modem is
// dialled and hung up, and what is typed after the remote login.
//
// A section begins at a line ":NAME" and ends at the next line beginning
// with ':' or at the end of the file. Its lines are commands, a keyword at
// the start of the line in any case: modem "AT...", onhook, pause N,
// talk "...", wait "...", echo "...", extern "program args", return and
// debug on|off. The file is read in pieces of 127 bytes; each piece is a
// line for the line numbers of unknown commands (message 215).
#pragma once

namespace korvan {

// Runs the first section named `section` (case counts) with the port open:
// 1 when it ran to its end or to a return; 0 when rs232c.rc cannot be read
// (the file error shown), the section is missing (message 216), or a
// command failed (its message shown: 211 for BUSY, 212 with any other modem
// result, 154 for a program that cannot be started, 202 for a port that
// cannot be opened again after it; nothing more for an abort).
int run_dial_script(const char* section);

namespace dial_script_testing {
// Replaces the child runner of extern (null: the core's runner). It returns
// what run_command_line returns: the exit status, or -1 when the program
// was not started.
void set_runner(int (*runner)(const char* command_line));
}  // namespace dial_script_testing

}  // namespace korvan
