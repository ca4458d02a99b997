// Text and header-field routines over NUL-terminated Shift_JIS byte strings.
#pragma once

#include <cstddef>

namespace korvan {

inline constexpr char kSeparatorPrefix[] = "$$$Korvan$$$";
inline constexpr size_t kSeparatorPrefixLength = 12;

// Cleaned copy of at most max bytes; out holds max + 1. Leading blanks and
// TABs dropped, CR, LF and Ctrl-Z dropped, later blanks and TABs copied as
// one blank each, a double-byte character never split. Returns the count.
int copy_field_text(char* out, const char* in, int max);
// One item of a comma-separated address list into out (max + 1 bytes).
// Returns the comma that ends the item (continue one after it), or nullptr.
const char* next_address_item(char* out, const char* in, int max);
void trim_trailing_blanks(char* text);
// Display name of the first item of an address text; out holds max + 1.
void extract_display_name(char* out, const char* address, int max);
void take_quoted_text(char* text);
// "%3s, %2d %3s %2d %02d:%02d:%02d" of the local time; out holds 24 bytes.
void format_current_date(char* out);
// The short date "dd Mon hh:mm" of a Date: value; out holds 13 bytes.
void format_short_date(char* out, const char* date_value);
int is_separator_line(const char* line);
int contains_text(const char* text, const char* pattern, int ignore_case);
// Bare address of one item; out holds strlen(item) + 1. 1 ok; 0 bad (reported).
int extract_mail_address(char* out, const char* item);
int is_comment_line_char(char c);

}  // namespace korvan
