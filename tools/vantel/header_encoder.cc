#include "tools/vantel/header_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "client/code_conversion.h"
#include "platform/dos/path.h"
#include "platform/dos/sjis.h"

namespace korvan::vantel {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kFirstLinePrefix[] = "Subject: ";
constexpr char kFold[] = "\r\n         ";  // CR LF and the nine-column indent

static_assert(sizeof kFirstLinePrefix - 1 == kFoldIndent);
static_assert(sizeof kFold - 3 == kFoldIndent);

bool is_trail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// The length of the run of bytes below 0x80 that `text` starts with, taken
// eight bytes at a time: subjects are mostly plain text.
size_t plain_run(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, text.data() + i, 8);
    if ((v & kHighBits) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

void put_code(std::string& out, uint16_t code) {
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
}

// Base64 of the bytes appended to `out`, which grows as a string does.
void append_base64(std::string& out, std::string_view bytes) {
  const size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* p = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint32_t(uint8_t(bytes[i + 2]));
    *p++ = kBase64Alphabet[group >> 18];
    *p++ = kBase64Alphabet[(group >> 12) & 0x3F];
    *p++ = kBase64Alphabet[(group >> 6) & 0x3F];
    *p++ = kBase64Alphabet[group & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    *p++ = kBase64Alphabet[group >> 18];
    *p++ = kBase64Alphabet[(group >> 12) & 0x3F];
    *p++ = rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    *p = '=';
  }
}

void append_encoded_word(std::string& out, std::string_view bytes, std::string_view charset) {
  out += "=?";
  out += charset;
  out += "?B?";
  append_base64(out, bytes);
  out += "?=";
}

// One chunk as it goes out, appended to `out`: plain text up to its first
// double-byte character and one encoded word from there, or a single word
// for the whole chunk once the value has had double-byte text. Every byte
// above 0x7F of a widened value starts a double-byte character. `jis` is
// the caller's buffer for the converted bytes. True once the value has had
// double-byte text, this chunk included.
bool append_chunk(std::string& out, std::string& jis, std::string_view chunk,
                  bool double_byte_met) {
  const size_t plain = double_byte_met ? 0 : plain_run(chunk);
  out += chunk.substr(0, plain);
  if (plain == chunk.size() && !double_byte_met) return false;
  jis.clear();
  append_sjis_to_iso2022jp(jis, chunk.substr(plain), 0);
  append_encoded_word(out, jis, kEncodedCharset);
  return true;
}

// The size append_chunk gives a chunk, kept as characters are added to the
// chunk's end (each given by its first byte) without converting anything:
// the plain prefix, and for the rest the word's fixed part and the base64 of
// its ISO-2022-JP bytes, counted the way convert_sjis_to_jis writes them.
class EncodedLength {
 public:
  explicit EncodedLength(bool double_byte_met) : plain_only_(!double_byte_met) {}

  bool plain_only() const { return plain_only_; }
  // `n` characters below 0x80 while every character so far is one.
  void add_plain(size_t n) { plain_ += n; }

  void add(unsigned char first_byte) {
    if (plain_only_) {
      if (first_byte < 0x80) {
        ++plain_;
        return;
      }
      plain_only_ = false;
    }
    if (first_byte == kCtrlZ) return;  // dropped by the conversion
    const bool double_byte = first_byte >= 0x80;
    if (double_byte != in_double_byte_) jis_ += kEscapeSize;
    in_double_byte_ = double_byte;
    jis_ += double_byte ? 2 : 1;
  }

  size_t size() const {
    if (plain_only_) return plain_;
    const size_t jis = jis_ + (in_double_byte_ ? kEscapeSize : 0);
    return plain_ + kWordFrame + (jis + 2) / 3 * 4;
  }

 private:
  static constexpr unsigned char kCtrlZ = 0x1A;
  static constexpr size_t kEscapeSize = 3;  // ESC $ B or ESC ( J
  // "=?", the charset, "?B?" and "?=".
  static constexpr size_t kWordFrame = 2 + sizeof kEncodedCharset - 1 + 3 + 2;

  bool plain_only_;  // every character so far before the first double-byte one
  size_t plain_ = 0;
  size_t jis_ = 0;  // converted bytes after the plain prefix, the closing escape left out
  bool in_double_byte_ = false;
};

}  // namespace

int has_8bit_bytes(std::string_view text) { return plain_run(text) < text.size() ? 1 : 0; }

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::string make_encoded_word(std::string_view bytes, std::string_view charset) {
  std::string out;
  append_encoded_word(out, bytes, charset);
  return out;
}

std::string convert_sjis_to_jis(std::string_view sjis) { return sjis_to_iso2022jp(sjis, 0); }

std::string widen_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 2);
  for (size_t i = 0; i < value.size(); ++i) {
    const size_t plain = plain_run(value.substr(i));
    out += value.substr(i, plain);
    i += plain;
    if (i == value.size()) break;
    const auto c = static_cast<unsigned char>(value[i]);
    if (is_halfwidth_kana(c)) {
      put_code(out, kHalfwidthKanaTable[c - 0xA1]);
    } else if (dos::is_sjis_lead(c) && i + 1 < value.size() &&
               is_trail(static_cast<unsigned char>(value[i + 1]))) {
      out += value[i];
      out += value[++i];
    } else {
      put_code(out, kGetaMarkSjis);
    }
  }
  return out;
}

std::string encode_header_value(std::string_view value, bool first_line) {
  const std::string text = widen_value(value);
  std::string out = first_line ? kFirstLinePrefix : std::string(kFoldIndent, ' ');
  out.reserve(kFoldIndent + text.size() * 2);
  bool double_byte_met = false;
  std::string jis;
  size_t begin = 0;
  while (begin < text.size()) {
    // The longest chunk whose encoded form fits: that length only grows as
    // characters are added, so the chunk grows until the next one would not
    // fit. A single character always fits: its word is at most 30 bytes.
    EncodedLength length(double_byte_met);
    size_t end = begin;
    if (length.plain_only()) {
      // A plain run fits up to the chunk's width, each byte a character.
      const size_t plain = std::min(plain_run(std::string_view(text).substr(begin)), kChunkWidth);
      length.add_plain(plain);
      end += plain;
    }
    while (end < text.size()) {
      const auto c = static_cast<unsigned char>(text[end]);
      length.add(c);
      if (end > begin && length.size() > kChunkWidth) break;
      end += dos::is_sjis_lead(c) ? 2 : 1;
    }
    const std::string_view chunk = std::string_view(text).substr(begin, end - begin);
    double_byte_met = append_chunk(out, jis, chunk, double_byte_met);
    begin = end;
    if (begin < text.size()) out += kFold;
  }
  return out;
}

}  // namespace korvan::vantel
