// Text and header-field routines over NUL-terminated Shift_JIS byte strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvan {

// A blank or a TAB.
inline constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
// True when `text` begins with `prefix`, letters compared ignoring case
// (a header field name with its colon, say).
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
// copy_field_text of `text` as a string of at most `max` bytes.
std::string field_text(std::string_view text, int max);
// The words of a command line: blanks and TABs separate them, runs of them
// (leading and trailing ones too) give no empty words. No quoting: a '"' is
// a character like any other. A Shift_JIS trail byte is never a blank or a
// TAB, so no character is split.
std::vector<std::string> split_words(std::string_view line);

// Cleaned copy of at most max bytes; out holds max + 1. Leading blanks and
// TABs dropped, CR, LF and Ctrl-Z dropped, later blanks and TABs copied as
// one blank each, a double-byte character never split. Returns the count.
int copy_field_text(char* out, const char* in, int max);
void trim_trailing_blanks(char* text);
// The text between the first and the last '"' of `text`, in place; empty
// when there are fewer than two.
void take_quoted_text(char* text);
// 1 when the line begins with "$$$Korvan$$$".
int is_separator_line(const char* line);
int contains_text(const char* text, const char* pattern, int ignore_case);
int is_comment_line_char(char c);

}  // namespace korvan
