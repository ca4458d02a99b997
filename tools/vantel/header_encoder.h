// MIME encoded words for the Subject: of an outgoing message: Shift_JIS text
// folded into lines of at most 76 columns, everything from the first
// double-byte character on written as "=?ISO-2022-JP?B?...?=" words.
#pragma once

#include <string>
#include <string_view>

namespace korvan::vantel {

inline constexpr char kEncodedCharset[] = "ISO-2022-JP";
inline constexpr size_t kFoldWidth = 76;
// Every line of a folded value, the first ("Subject: ") included, starts
// with nine columns before its chunk.
inline constexpr size_t kFoldIndent = 9;
inline constexpr size_t kChunkWidth = kFoldWidth - kFoldIndent;

// 1 when a byte of the text is above 0x7F, else 0.
int has_8bit_bytes(std::string_view text);
// Base64 of the bytes (RFC 2045 alphabet, '=' padding, no line breaks).
std::string base64_encode(std::string_view bytes);
// "=?" charset "?B?" base64 of the bytes "?=".
std::string make_encoded_word(std::string_view bytes, std::string_view charset);
// Shift_JIS to ISO-2022-JP without line breaks or doubled dots: ESC $ B
// before each double-byte run, ESC ( J after it and at the end of the text
// when a run is open; Ctrl-Z dropped.
std::string convert_sjis_to_jis(std::string_view sjis);
// The Shift_JIS text made ready for chunking: half-width katakana become
// their full-width characters, and a byte above 0x7F that does not begin a
// whole double-byte character becomes the geta mark (as the conversion to
// JIS would show it), so that every such byte starts a two-byte character.
std::string widen_value(std::string_view value);

// The folded Subject: value, without its final CR LF. The first line begins
// "Subject: ", a continuation line of the field nine blanks; a value that
// does not fit is cut into chunks of at most 67 bytes each (a character is
// never split), joined by CR LF and nine blanks. Text before the first
// double-byte character stays plain; from there on every chunk of this
// value is one encoded word, each converted on its own.
std::string encode_header_value(std::string_view value, bool first_line);

// The buffers an encoding works in, kept by a caller that encodes many
// values so that each does not allocate its own.
struct EncodeBuffers {
  std::string text;  // the widened value
  std::string jis;   // one chunk converted
};
// encode_header_value's text appended to `out`.
void append_header_value(std::string& out, std::string_view value, bool first_line,
                         EncodeBuffers& buffers);

}  // namespace korvan::vantel
