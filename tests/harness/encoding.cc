/*
 * Converts whole strings with a single iconv call each, and builds MIME words by putting base64
 * over the ISO-2022-JP bytes. A conversion that fails yields an empty string instead of partial
 * text, so mime_word then returns a word with nothing between its markers.
 */
#include "tests/harness/encoding.h"

#include <iconv.h>

#include <cstdint>

namespace korvan::testing {

namespace {

std::string iconv_convert(std::string_view text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own failure value
  if (cd == iconv_t(-1)) return "";
  // ISO-2022-JP puts three-byte escapes around kanji: one ASCII letter and one kanji are 4 bytes
  // in UTF-8 and 9 here, within the 32 reserved.
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* o = out.data();
  size_t out_left = out.size();
  size_t r = iconv(cd, &in, &in_left, &o, &out_left);
  if (r != size_t(-1)) iconv(cd, nullptr, nullptr, &o, &out_left);  // back to ASCII
  iconv_close(cd);
  if (r == size_t(-1)) return "";
  out.resize(out.size() - out_left);
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the uint8_t casts a signed char above 0x7F would spread ones over the higher bits.
    unsigned v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left over gives two letters and "==", two give three letters and "=": "M" becomes
  // "TQ==".
  if (i < bytes.size()) {
    unsigned v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string to_jis(std::string_view utf8) { return iconv_convert(utf8, "ISO-2022-JP", "UTF-8"); }
std::string to_sjis(std::string_view utf8) { return iconv_convert(utf8, "CP932", "UTF-8"); }
std::string sjis_to_utf8(std::string_view sjis) { return iconv_convert(sjis, "UTF-8", "CP932"); }
std::string mime_word(std::string_view utf8) {
  return "=?ISO-2022-JP?B?" + base64(to_jis(utf8)) + "?=";
}

}  // namespace korvan::testing
