#include "tools/vantel/header_encoder.h"

#include <cstdint>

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
  size_t plain = 0;
  if (!double_byte_met) {
    while (plain < chunk.size() && static_cast<unsigned char>(chunk[plain]) < 0x80) ++plain;
  }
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

int has_8bit_bytes(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return 1;
  }
  return 0;
}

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
    const auto c = static_cast<unsigned char>(value[i]);
    if (is_halfwidth_kana(c)) {
      put_code(out, kHalfwidthKanaTable[c - 0xA1]);
    } else if (dos::is_sjis_lead(c) && i + 1 < value.size() &&
               is_trail(static_cast<unsigned char>(value[i + 1]))) {
      out += value[i];
      out += value[++i];
    } else if (c > 0x7F) {
      put_code(out, kGetaMarkSjis);
    } else {
      out += value[i];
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
    do {
      const auto c = static_cast<unsigned char>(text[end]);
      length.add(c);
      if (end > begin && length.size() > kChunkWidth) break;
      end += dos::is_sjis_lead(c) ? 2 : 1;
    } while (end < text.size());
    const std::string_view chunk = std::string_view(text).substr(begin, end - begin);
    double_byte_met = append_chunk(out, jis, chunk, double_byte_met);
    begin = end;
    if (begin < text.size()) out += kFold;
  }
  return out;
}

}  // namespace korvan::vantel
