#include "tools/vantel/header_encoder.h"

#include <cstdint>
#include <vector>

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

// One chunk as it goes out: plain text up to its first double-byte
// character and one encoded word from there, or a single word for the whole
// chunk once the value has had double-byte text. Every byte above 0x7F of a
// widened value starts a double-byte character.
std::string encode_chunk(std::string_view chunk, bool double_byte_met) {
  size_t plain = 0;
  if (!double_byte_met) {
    while (plain < chunk.size() && static_cast<unsigned char>(chunk[plain]) < 0x80) ++plain;
    if (plain == chunk.size()) return std::string(chunk);
  }
  std::string out(chunk.substr(0, plain));
  out += make_encoded_word(convert_sjis_to_jis(chunk.substr(plain)), kEncodedCharset);
  return out;
}

}  // namespace

int has_8bit_bytes(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return 1;
  }
  return 0;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint32_t(uint8_t(bytes[i + 2]));
    out += kBase64Alphabet[group >> 18];
    out += kBase64Alphabet[(group >> 12) & 0x3F];
    out += kBase64Alphabet[(group >> 6) & 0x3F];
    out += kBase64Alphabet[group & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kBase64Alphabet[group >> 18];
    out += kBase64Alphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string make_encoded_word(std::string_view bytes, std::string_view charset) {
  std::string out = "=?";
  out += charset;
  out += "?B?";
  out += base64_encode(bytes);
  out += "?=";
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
  // Where each character starts: a chunk only ever ends at one of these.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();
       i += dos::is_sjis_lead(static_cast<unsigned char>(text[i])) ? 2 : 1) {
    starts.push_back(i);
  }
  std::string out = first_line ? kFirstLinePrefix : std::string(kFoldIndent, ' ');
  bool double_byte_met = false;
  size_t first = 0;  // index into starts of the chunk's first character
  while (first < starts.size()) {
    size_t last = starts.size();  // one past the chunk's last character
    std::string_view chunk;
    std::string encoded;
    for (;;) {
      const size_t begin = starts[first];
      const size_t end = last < starts.size() ? starts[last] : text.size();
      chunk = std::string_view(text).substr(begin, end - begin);
      encoded = encode_chunk(chunk, double_byte_met);
      // A single character always fits: its word is at most 30 bytes.
      if (encoded.size() <= kChunkWidth || last - first == 1) break;
      --last;
    }
    out += encoded;
    if (has_8bit_bytes(chunk)) double_byte_met = true;
    first = last;
    if (first < starts.size()) out += kFold;
  }
  return out;
}

}  // namespace korvan::vantel
