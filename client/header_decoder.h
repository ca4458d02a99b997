// Decoding of MIME encoded words ("=?charset?encoding?text?=") in one header
// line. Only the charset ISO-2022-JP is decoded, with the encodings B and Q;
// the result is ISO-2022-JP text, which the caller converts to Shift_JIS
// with iso2022jp_to_sjis. A line is decoded all or nothing: when any of its
// encoded words cannot be decoded, the line comes back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace korvan {

// What becomes of control bytes that an encoded word decodes to.
enum class DecodedControls {
  // Dropped: every byte below 0x20 but TAB, DEL, and an ESC that begins none
  // of the ISO-2022-JP escapes (ESC $ B, ESC $ @, ESC ( B, ESC ( H, ESC ( J).
  // A decoded CR or LF could otherwise start a new line in a stored header.
  kDrop,
  // Kept as decoded, except that a NUL ends the word's text.
  kKeep,
};

// The line with its encoded words decoded. Blanks and TABs between two
// encoded words are dropped; after a word followed by other text they stay.
// A word without its closing "?=" at the end of the line still counts.
std::string decode_header_words(std::string_view line,
                                DecodedControls controls = DecodedControls::kDrop);
// The same into `destination`, which needs strlen(source) + 1 bytes: the
// decoded line is never longer than the source.
void decode_header_words(const char* source, char* destination,
                         DecodedControls controls = DecodedControls::kDrop);

// Decodes the word at `position` (its "=?") into `destination` (room:
// strlen(position) + 1), NUL-terminated. Returns the position just after the
// word; on failure `position` itself, with `destination` empty. A failure is
// a charset other than ISO-2022-JP (any case) or longer than 32 characters,
// an encoding letter other than upper-case 'B' or 'Q', or a text that
// decodes to nothing usable.
const char* decode_encoded_word(const char* position, char* destination);
// Decodes base64 text up to '?' or the end of the string; a group cut short
// by that end is read as padded with '='. Stops after a padded group.
// Returns the position after the text used, or `text` itself (with
// `destination` empty) when the text is empty or holds a character outside
// the alphabet.
const char* decode_base64_text(const char* text, char* destination);
// Decodes Q text ("=XY" a byte, '_' a blank, anything else itself) up to '?'
// or the end of the string, and returns the position of that '?' or end. A
// '=' with fewer than two characters of text after it ends the output.
const char* decode_q_text(const char* text, char* destination);

// 0-63 for A-Z, a-z, 0-9, '+', '/'; 255 for any other character.
int base64_value(char c);
// 16 times the value of `a` plus the value of `b`, where a character that is
// not a hex digit (either case) counts 0.
int hex_pair_value(char a, char b);

}  // namespace korvan
