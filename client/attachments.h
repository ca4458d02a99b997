// Attachments through the user's batch files encode.bat and decode.bat.
//
// Both are POSIX shell scripts in the rc directory, run as
//   <msg::kShell> <rc>/encode.bat <word of the value>...
//   <msg::kShell> <rc>/decode.bat <message file> [<switches>]
// with every argument a separate argv word: no shell ever parses a line.
// The scripts shipped in rc/ document what they do with them.
#pragma once

#include <cstddef>
#include <string>

namespace korvan {

// Switches reach decode.bat as one word of these characters, at most 30.
inline constexpr size_t kAttachmentSwitchesMax = 30;
bool is_attachment_switch_char(char c);

// Appends to `switches` the switch letters of one X-Attachments: value
// (already trimmed with copy_field_text): the characters of its leading
// switch word after the '-' or '/'. The value comes from a sender, so only
// is_attachment_switch_char characters are kept (a double-byte character is
// dropped whole) and the total stays within kAttachmentSwitchesMax. A word
// that starts with '/' but holds a further '/' or '\' is a path, not switches.
void append_attachment_switches(const char* value, std::string* switches);

// 1 when the header of message `number` of the folder holds a non-empty
// X-Attachments: line; the switches of all such lines go into `switches`
// (emptied first). 0 when there is none, the message does not exist, or the
// data file cannot be opened (file error "open." shown).
int read_attachment_switches(const char* folder, int number, std::string* switches);

// Asks for the output directory (msg::kOutputDirectoryPrompt, pre-filled with
// default_directory; msg::kNoSuchDirectory and again for one that cannot be entered)
// and runs decode.bat there on the message file, with the switches as one
// word. The client's own current directory never changes. 1 when decode.bat
// ran (its exit status is not looked at); 0 when it is missing
// (msg::kNoDecodeBatch), on ESC, or when the interpreter could not be started (msg::kCannotRun).
int decode_attachments(const std::string& message_path, const std::string& switches);

// Sets FILEBODY, FILEEXT and ATTACH in the client's environment (they stay
// for later children) and runs encode.bat, which writes the encoded text
// into the file `attach_path`. `value` (the X-Attachments: value) is changed
// in place: commas become blanks and a leading '-' becomes '/'. 1 when
// encode.bat ran; 0 when it is missing (msg::kNoEncodeBatch), an entry could not be
// set ("set <...> failed." shown), or the interpreter could not be started
// (msg::kCannotRun). The caller judges the attachment file afterwards.
int encode_attachments(const std::string& attach_path, std::string* value);

}  // namespace korvan
