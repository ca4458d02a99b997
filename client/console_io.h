// Console input and output of the client: the put-character slot, text
// output that keeps double-byte characters whole, the line editor, the
// number-and-range reader, the one-key prompt with the idle time-out and the
// confirmation question.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "client/format.h"

namespace korvan {

// Codes the prompts return for keys: kBase + the key. They lie above every
// number the range reader gives (1..kLargestSelectionNumber), so any message
// of a folder, however large, can be chosen by number, and a caller tells a
// number from a code by `is_command_code` alone.
namespace command_code {
inline constexpr int kBase = 1 << 30;
inline constexpr int kEmptyEnter = kBase;
inline constexpr int kTab = kBase + '\t';
inline constexpr int kEsc = kBase + 0x1B;
inline constexpr int kNextPage = kBase + ' ';
inline constexpr int kStarEnter = kBase + '*';
inline constexpr int kFirstPage = kBase + '<';
inline constexpr int kLastPage = kBase + '>';
inline constexpr int kHelp = kBase + '?';
inline constexpr int kPreviousPage = kBase + 'b';
}  // namespace command_code

// The largest number read_selection gives: nine digits.
inline constexpr int32_t kLargestSelectionNumber = 999'999'999;
static_assert(kLargestSelectionNumber < command_code::kBase);

// True for a command code, false for a number (or 0).
constexpr bool is_command_code(int value) { return value >= command_code::kBase; }

// The idle code: put into an allowed set to accept the idle time-out.
inline constexpr uint8_t kIdleCode = 0xFF;
// The ESC key as wait_for_key returns it.
inline constexpr uint8_t kEscKey = 0x1B;

struct Selection {
  // A command: first == last == the code, more 0. A range: 0 <= first <=
  // last <= kLargestSelectionNumber (callers clamp it to their count).
  int32_t first = 0;
  int32_t last = 0;
  int16_t more = 0;  // the input ended with '/'
};

// input_line flags.
inline constexpr int kInputHidden = 1;
inline constexpr int kInputEdit = 2;
inline constexpr int kInputDoubleByte = 4;
inline constexpr int kInputVoiceHelp = 8;

using PutCharRoutine = void (*)(uint8_t);
void select_console_output(int16_t machine_type);
PutCharRoutine current_put_char();
void put_char_dos(uint8_t c);
void put_char_bios(uint8_t c);
void put_char_pc98(uint8_t c);
void put_char_int_91(uint8_t c);
// Calls the put-character routine.
void put_char(uint8_t c);
// Bytes as they stand, as put_char of each in turn would show them.
void put_chars(std::string_view bytes);
// Carriage return, then line feed.
void put_crlf();

// Writes a text through the put-character routine, skipping CR and LF and
// a lead byte with nothing after it; CR LF follows when line_end is 1.
void put_text(std::string_view text, int line_end);
// Text from outside (mail, server replies, files others write) as the
// terminal may show it: every control byte (C0, DEL), a lead byte without
// its trail byte and a byte that stands for no character show as '?', so
// the text can never move the cursor, erase, recolour or retitle the screen.
// Whole double-byte characters and half-width kana pass unchanged; a line
// end (CR, LF) at the end of the text is dropped.
std::string shown_outside_text(std::string_view text);
// shown_outside_text() appended to `shown`.
void append_shown_outside_text(std::string& shown, std::string_view text);
// shown_outside_text() printed with put_text.
void put_outside_text(std::string_view text, int line_end);
// Message n printed with put_text.
void put_message(int n, int line_end);
// Message n used as a format with the given arguments, then put_text.
void put_message_format(int n, int line_end, std::initializer_list<FormatArg> args);

// Line editor. `buf` holds max + 1 bytes. Returns the length,
// command_code::kEsc for ESC or command_code::kHelp for a voice-mode help
// request.
int input_line(char* buf, int max, int flags);
// The number-and-range reader: a number or a range "a-b" (each number at
// most nine digits; longer input is erased and read again), or the command
// code of a key. Keys are held until Enter when the hold-key option is set.
Selection read_selection(const char* allowed);
// The same reader with the hold choice given by the caller (the tools have
// no settings record).
Selection read_selection(const char* allowed, bool hold);
// One-key prompt. `allowed` may hold the idle code; returns the key (letters
// in lower case) or the idle code when the idle time ran out.
uint8_t wait_for_key(const char* allowed);
// Question with msg::kConfirmCandidate (argument) and key help msg::kConfirmKeys. Returns the key.
uint8_t ask_confirmation(const char* argument, const char* keys);
// 1 when the byte at `position` is the second byte of a double-byte
// character, counting from `start`.
int is_double_byte_trail(const char* start, size_t position);

}  // namespace korvan
