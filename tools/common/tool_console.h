// Console output and the one-key prompt of the mailbox tools. Everything goes
// through the console layer one byte at a time, as DOS character output did.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvan::tools {

// Kinds of the file-error line.
enum ToolFileError { kCantOpen = 0, kCantCreate = 1, kCantAppend = 2 };

// Writes `text` up to its end or its first NUL. A double-byte character goes
// out whole: a lead byte with nothing after it ends the output there. CR and
// LF are skipped. CR LF follows when `newline` is 1.
void print_message(std::string_view text, int newline);
// "File Error: Can't open. < path >" (create., append.) and CR LF, with no
// line break before it. An unknown kind counts as open.
void print_file_error(int kind, std::string_view path);
// "\r<n>": the count overwrites the previous one on the same line.
void show_progress(int n);

// Waits for the next key that is a single byte: an extended key (NUL and
// its scan code) and a double-byte character are read and dropped whole.
uint8_t read_single_byte_key();
// Takes back one column on the screen: BS, blank, BS.
void erase_column();

// Waits for a key of `allowed` and returns it in lower case (A-Z only).
// The first allowed key is echoed and held; other keys are ignored until
// Enter (which returns the held key after CR LF) or Backspace (BS, blank,
// BS; the held key is forgotten). Enter with no held key is ignored. An
// extended key (NUL and its scan code) and a double-byte character are
// ignored whole. A lost terminal or the end of the input ends the run in
// the console layer.
char ask_choice_key(const char* allowed);

}  // namespace korvan::tools
