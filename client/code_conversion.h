// Japanese code conversions (Shift_JIS, ISO-2022-JP, EUC-JP) and the layout
// of a draft line for the outbox.
//
// Text inside the client is Shift_JIS. Every routine here is stateless: each
// call starts in single-byte mode. The std::string forms are the real
// converters; the char* forms convert a NUL-terminated text into a
// destination the caller sizes (see the room each one needs) and end it with
// a NUL. The std::string_view forms take every byte of the view, a NUL too.
//
// Bytes that do not form a character of the target code never end the
// conversion: they become the geta mark (Shift_JIS 81 AC, JIS 22 2E), and a
// control byte is never taken as the second byte of a double-byte character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan {

// Double-byte codes are held with their first byte in the high 8 bits.
inline constexpr uint16_t kGetaMarkSjis = 0x81AC;
inline constexpr uint16_t kGetaMarkJis = 0x222E;

// The Shift_JIS code of the JIS X 0208 character `jis`; 0 when either byte is
// outside 0x21-0x7E.
uint16_t jis_to_sjis(uint16_t jis);
// The JIS X 0208 code of the Shift_JIS character `sjis`; 0 when the lead byte
// is not 0x81-0x9F or 0xE0-0xFC, the trail byte is not 0x40-0x7E or
// 0x80-0xFC, or the code lies past row 94 (leads 0xF0-0xFC, which JIS X 0208
// does not have).
uint16_t sjis_to_jis(uint16_t sjis);

// Half-width katakana (JIS X 0201) are the single bytes 0xA1-0xDF.
constexpr bool is_halfwidth_kana(unsigned char c) { return c >= 0xA1 && c <= 0xDF; }

// The Shift_JIS code of the full-width counterpart of each half-width
// katakana byte 0xA1-0xDF (entry 0 is 0xA1). The voiced and semi-voiced marks
// map to the separate full-width marks; they are never combined with the kana
// before them.
inline constexpr size_t kHalfwidthKanaCount = 63;
extern const std::array<uint16_t, kHalfwidthKanaCount> kHalfwidthKanaTable;

// What sjis_to_iso2022jp does besides the conversion itself.
enum JisOutputFlag : unsigned {
  // Ends an output line once it holds more than 250 bytes (escapes counted),
  // but never just before a CR, an LF or the end of the text.
  kJisBreakLongLines = 1u << 0,
  // Puts a second '.' before a '.' that begins an output line.
  kJisDoubleDots = 1u << 1,
  // Writes a blank after each inserted line break, so that a header line
  // broken this way stays one folded header field.
  kJisFoldBreaks = 1u << 2,
};
// A line sent in an SMTP DATA section.
inline constexpr unsigned kJisForSmtp = kJisBreakLongLines | kJisDoubleDots;

// Shift_JIS to ISO-2022-JP. A double-byte run starts with ESC $ B and ends
// with ESC ( J before the next single byte and at the end of the text, so
// every output line ends in single-byte mode. Ctrl-Z is dropped. A lead byte
// that is the last byte of the text is dropped.
std::string sjis_to_iso2022jp(std::string_view source, unsigned flags = kJisForSmtp);
// The same appended to `out`, which keeps what it held: a caller converting
// piece after piece reuses one buffer.
void append_sjis_to_iso2022jp(std::string& out, std::string_view source,
                              unsigned flags = kJisForSmtp);
// The char* form converts for SMTP (kJisForSmtp). Room it needs for a source
// of `length` bytes, NUL included:
constexpr size_t sjis_to_iso2022jp_room(size_t length) { return 6 * length + 16; }
void sjis_to_iso2022jp(const char* source, char* destination);

// ISO-2022-JP to Shift_JIS. ESC $ B and ESC $ @ start double-byte text,
// ESC ( B, ESC ( H and ESC ( J end it (all five are dropped); any other ESC is
// an ordinary byte. Inside double-byte text a byte outside 0x21-0x7E ends the
// run and is taken as single-byte text, so a run left open at the line end
// keeps its CR LF. Ctrl-Z is dropped. A lone last byte of a run is dropped.
// The output is never longer than the source, so the char* form needs
// strlen(source) + 1 bytes.
std::string iso2022jp_to_sjis(std::string_view source);
void iso2022jp_to_sjis(const char* source, char* destination);
// The same into `out`, whose old contents it replaces (a buffer used for
// line after line keeps its room); `source` must not lie in `out`.
void iso2022jp_to_sjis(std::string_view source, std::string* out);

// EUC-JP to Shift_JIS: two bytes above 0xA0 are one JIS X 0208 character;
// every other byte is copied (the single shifts 0x8E and 0x8F included),
// except Ctrl-Z, which is dropped. A pair holding 0xFF becomes the geta mark.
// Never longer than the source: the char* form needs strlen(source) + 1.
std::string eucjp_to_sjis(std::string_view source);
void eucjp_to_sjis(const char* source, char* destination);

// Layout of one draft line for the outbox, reading the settings wrap_column,
// tab_width and convert_halfwidth_kana. `mode` 0 is a header line (cut at
// 200 columns; the cut is written as LF and a blank, a header fold), any
// other a body line (cut at wrap_column, or at 200 when is_nowrap_line).
// TABs become blanks up to the next tab stop, 0xA0 a blank, half-width
// katakana full-width when the option is on. No cut is made just before the
// line end or the end of the text. Lines are cut, never joined.
std::string format_line(std::string_view source, int mode);
// Room the char* form needs for a source of `length` bytes, NUL included,
// with the current tab_width.
size_t format_line_room(size_t length);
void format_line(const char* source, char* destination, int mode);

// 1 when a body line is not to be wrapped at wrap_column: it begins with
// quote_prefix (an empty prefix matches every line), or its first character
// is one of nowrap_chars (a double-byte character matched whole); else 0.
int is_nowrap_line(const char* line);

}  // namespace korvan
