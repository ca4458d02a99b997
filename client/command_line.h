// The one way a command line goes out in the POP3, SMTP and password-change
// dialogues. A build whose line echoes what is typed reads the echo right
// after the send here, so the three dialogues share that step too.
#pragma once

namespace korvan {

enum class CommandSend {
  kSent,
  kRefused,  // CR or LF inside, or too long for the line buffer: nothing sent
  kFailed,   // the transport could not send it
};

// Sends `command` and a line end, or `command`, a blank, `argument` and a
// line end when `argument` is neither null nor empty, formed in `line`
// (kTransportLineBuffer bytes; the caller reads the reply into it next).
// The formed line is wiped with explicit_bzero once it has gone, whatever
// the result: it may hold a password. When the line echoes (the variant
// table's line_echoes), the echo is read into `line` and dropped; a failed
// read is kFailed. Reports nothing: each dialogue says what a refused or
// failed command means to it.
CommandSend send_command_line(const char* command, const char* argument, char* line);

// True when the build's line echoes what is typed.
bool line_echoes();
// Reads and drops `count` echoed lines into `line` (kTransportLineBuffer
// bytes), each with every piece of an over-long line. False when a read
// failed.
bool drop_echo_lines(char* line, int count);

}  // namespace korvan
