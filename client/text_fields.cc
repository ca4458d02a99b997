/*
 * Cleans, splits and tests short pieces of text that may hold Shift-JIS characters.
 * copy_field_text does the main work, choosing an action for each byte from a table built at
 * compile time, and field_text wraps it for strings. Separator lines and substring searches are
 * passed on to the store's code. The functions that edit in place need a writable, NUL-terminated
 * buffer and never lengthen the text.
 */
#include "client/text_fields.h"

#include <strings.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/console_io.h"
#include "client/message_ids.h"
#include "client/store/folder_search.h"
#include "client/store/records.h"
#include "platform/dos/path.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

constexpr char kCtrlZ = 26;

// What copy_field_text does with each byte value, looked up once per byte.
enum : uint8_t { kKeepByte, kEndByte, kBlankByte, kDropByte, kLeadByte };
// The tests run in order and the first match decides the kind. Bytes that match none keep the zero
// the array starts with, which is kKeepByte.
constexpr std::array<uint8_t, 256> kFieldByteKinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (c == '\0') {
      kinds[size_t(b)] = kEndByte;
    } else if (is_blank(c)) {
      kinds[size_t(b)] = kBlankByte;
    } else if (c == '\r' || c == '\n' || c == kCtrlZ) {
      kinds[size_t(b)] = kDropByte;
    } else if (dos::is_sjis_lead(static_cast<unsigned char>(b))) {
      kinds[size_t(b)] = kLeadByte;
    }
  }
  return kinds;
}();

}  // namespace

// `out` needs room for max + 1 bytes, as the NUL is not counted in `max`; the length is returned.
// Leading blanks are dropped, while later ones each become a space and are not merged: two spaces,
// "a", two spaces, "b" and CR LF give "a  b" and 4.
int copy_field_text(char* out, const char* in, int max) {
  int n = 0;
  const char* p = in;
  while (n < max) {
    const char c = *p;
    const uint8_t kind = kFieldByteKinds[static_cast<uint8_t>(c)];
    if (kind == kEndByte) break;
    if (kind == kBlankByte) {
      if (n > 0) out[n++] = ' ';
      ++p;
    } else if (kind == kDropByte) {
      ++p;
    } else if (kind == kLeadByte &&
               (p[1] == '\0' || dos::is_sjis_trail(static_cast<unsigned char>(p[1])))) {
      // A character is copied whole or not at all, and a lead byte with
      // nothing after it is dropped. A lead byte before a byte that cannot
      // be a trail byte is a byte of its own: it never takes a CR with it.
      if (p[1] == '\0' || max - n < 2) break;
      // Both bytes must fit: with max 4, one ASCII byte and two double-byte characters, n is 3 at
      // the second character and the copy ends there.
      out[n++] = p[0];
      out[n++] = p[1];
      p += 2;
    } else {
      out[n++] = c;
      ++p;
    }
  }
  out[n] = '\0';
  return n;
}

// The first byte is never removed, so a text of one blank stays as it is and "\r\n" becomes "\r".
void trim_trailing_blanks(char* text) {
  size_t len = std::strlen(text);
  while (len > 1) {
    char c = text[len - 1];
    if (!is_blank(c) && c != '\r' && c != '\n') break;
    text[--len] = '\0';
  }
}

// The size is compared first because a view need not end in a NUL, and strncasecmp could otherwise
// read past `text`. An empty prefix matches.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string field_text(std::string_view text, int max) {
  std::string out(size_t(max < 0 ? 0 : max) + 1, '\0');
  // The view is copied to get the terminating NUL that copy_field_text stops at, so a NUL inside
  // `text` ends it early. A negative `max` counts as 0 and gives an empty string.
  out.resize(size_t(copy_field_text(out.data(), std::string(text).c_str(), max < 0 ? 0 : max)));
  return out;
}

std::vector<std::string> split_words(std::string_view line) {
  // Counted first, so the vector is sized once.
  size_t count = 0;
  for (size_t at = 0; at < line.size(); ++at) {
    // A word is counted at its first character, the one at the start or after a blank.
    if (!is_blank(line[at]) && (at == 0 || is_blank(line[at - 1]))) ++count;
  }
  std::vector<std::string> words;
  words.reserve(count);
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    // After trailing blanks `start` is already the end of the line, and no empty word is added.
    if (at > start) words.emplace_back(line.substr(start, at - start));
  }
  return words;
}

int is_separator_line(const char* line) { return store::is_separator_line(line) ? 1 : 0; }

int contains_text(const char* text, const char* pattern, int ignore_case) {
  // An empty pattern counts as not found.
  if (pattern[0] == '\0') return 0;
  const char* end = text + std::strlen(text);
  return store::TextFinder(pattern, ignore_case != 0).find(text, text, end) != nullptr ? 1 : 0;
}

// Takes what lies between the first and the last quote, so inner quotes survive: 0005 "say "hi""
// becomes say "hi". With fewer than two quotes the text becomes empty.
void take_quoted_text(char* text) {
  char* first = std::strchr(text, '"');
  char* last = std::strrchr(text, '"');
  if (first == nullptr || first == last) {
    text[0] = '\0';
    return;
  }
  size_t length = size_t(last - first - 1);
  // Source and destination overlap in the same buffer, which memcpy does not allow.
  std::memmove(text, first + 1, length);
  text[length] = '\0';
}

// A newline counts too, so an empty line passes as a comment; a NUL does not.
int is_comment_line_char(char c) { return (c == '\n' || c == '#' || c == ';') ? 1 : 0; }

}  // namespace korvan
