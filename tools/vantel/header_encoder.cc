#include "tools/vantel/header_encoder.h"

#include <algorithm>
#include <array>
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

// The loops over the bytes of a value compare positions as pointers and
// keep their comparisons for the bytes themselves: the fuzz builds trace
// every comparison of integers, and these run once per byte of a subject.

// The length of the run of bytes below 0x80 that `text` starts with, taken
// eight bytes at a time: subjects are mostly plain text.
size_t plain_run(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* const words_end = p + text.size() / 8 * 8;
  for (; p != words_end; p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if ((v & kHighBits) != 0) break;
  }
  while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return size_t(p - text.data());
}

// Base64 of the bytes appended to `out`, which grows as a string does.
void append_base64(std::string& out, std::string_view bytes) {
  const size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* p = out.data() + at;
  const char* s = bytes.data();
  const char* const whole_end = s + bytes.size() / 3 * 3;
  for (; s != whole_end; s += 3) {
    const uint32_t group =
        uint32_t(uint8_t(s[0])) << 16 | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2]));
    *p++ = kBase64Alphabet[group >> 18];
    *p++ = kBase64Alphabet[(group >> 12) & 0x3F];
    *p++ = kBase64Alphabet[(group >> 6) & 0x3F];
    *p++ = kBase64Alphabet[group & 0x3F];
  }
  const size_t rest = bytes.size() % 3;
  if (rest > 0) {
    uint32_t group = uint32_t(uint8_t(s[0])) << 16;
    if (rest == 2) group |= uint32_t(uint8_t(s[1])) << 8;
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

// "=?", the charset, "?B?" and "?=" around a word's base64.
constexpr size_t kWordFrame = 2 + sizeof kEncodedCharset - 1 + 3 + 2;
constexpr size_t kEscapeSize = 3;  // ESC $ B or ESC ( J
constexpr unsigned char kCtrlZ = 0x1A;

// The end of the longest chunk of `text` from `begin` whose encoded form
// (as append_chunk writes it) fits in kChunkWidth; one character at the
// least (a word of one character is at most 30 bytes). Every byte above
// 0x7F of a widened text starts a double-byte character. The length only
// grows as characters are added, so the chunk grows until the next one
// would not fit; it is counted the way convert_sjis_to_jis writes the
// bytes, without converting anything.
size_t chunk_end(std::string_view text, size_t begin, bool double_byte_met) {
  const char* const first = text.data() + begin;
  const char* const stop = text.data() + text.size();
  const char* q = first;
  size_t plain = 0;
  if (!double_byte_met) {
    // A plain run fits up to the chunk's width, each byte a character; a
    // double-byte character after a full width would not.
    plain = std::min(plain_run(text.substr(begin)), kChunkWidth);
    q += plain;
    if (plain == kChunkWidth) return begin + plain;
  }
  // The converted bytes the word may hold: its base64 takes 4 bytes for 3.
  const size_t room =
      kChunkWidth >= plain + kWordFrame ? (kChunkWidth - plain - kWordFrame) / 4 * 3 : 0;
  size_t jis = 0;  // converted bytes so far, the closing escape left out
  bool in_double_byte = false;
  while (q != stop) {
    const auto c = static_cast<unsigned char>(*q);
    if (c >= 0x80) {
      const size_t grown = jis + (in_double_byte ? 0 : kEscapeSize) + 2;
      if (q != first && grown + kEscapeSize > room) break;
      jis = grown;
      in_double_byte = true;
      q += 2;
      // The rest of a run of double-byte characters, two bytes each, as
      // far as they fit.
      const size_t more = jis + 2 + kEscapeSize <= room ? (room - kEscapeSize - jis) / 2 : 0;
      const char* const limit = size_t(stop - q) / 2 < more ? stop : q + 2 * more;
      const char* const run = q;
      while (q < limit && static_cast<unsigned char>(*q) >= 0x80) q += 2;
      jis += size_t(q - run);
    } else if (c == kCtrlZ) {
      ++q;  // dropped by the conversion
    } else {
      const size_t grown = jis + (in_double_byte ? kEscapeSize : 0) + 1;
      if (q != first && grown > room) break;
      jis = grown;
      in_double_byte = false;
      ++q;
    }
  }
  return size_t(q - text.data());
}

// How a byte above 0x7F of a value widens: one table load per character.
enum WidenKind : uint8_t { kToGeta, kKana, kLead };
constexpr std::array<uint8_t, 128> kWidenKinds = [] {
  std::array<uint8_t, 128> kinds{};
  for (unsigned c = 0x80; c <= 0xFF; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    kinds[c - 0x80] = is_halfwidth_kana(byte) ? kKana : dos::is_sjis_lead(byte) ? kLead : kToGeta;
  }
  return kinds;
}();
constexpr std::array<bool, 256> kTrailBytes = [] {
  std::array<bool, 256> trail{};
  for (unsigned c = 0; c <= 0xFF; ++c) trail[c] = dos::is_sjis_trail(static_cast<unsigned char>(c));
  return trail;
}();

// widen_value's text appended to `out`.
void append_widened(std::string& out, std::string_view value) {
  const size_t at = out.size();
  out.resize(at + value.size() * 2);
  char* const start = out.data() + at;
  char* p = start;
  const char* s = value.data();
  const char* const end = s + value.size();
  while (s != end) {
    const auto c = static_cast<unsigned char>(*s);
    if (c < 0x80) {
      const size_t plain = plain_run({s, size_t(end - s)});
      p = std::copy_n(s, plain, p);
      s += plain;
      continue;
    }
    uint16_t code = kGetaMarkSjis;
    const uint8_t kind = kWidenKinds[c - 0x80];
    if (kind == kKana) {
      code = kHalfwidthKanaTable[c - 0xA1];
    } else if (kind == kLead && s + 1 != end && kTrailBytes[static_cast<unsigned char>(s[1])]) {
      code = uint16_t(c << 8 | static_cast<unsigned char>(s[1]));
      ++s;
    }
    ++s;
    *p++ = static_cast<char>(code >> 8);
    *p++ = static_cast<char>(code & 0xFF);
  }
  out.resize(at + size_t(p - start));
}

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
  append_widened(out, value);
  return out;
}

std::string encode_header_value(std::string_view value, bool first_line) {
  std::string out;
  out.reserve(kFoldIndent + value.size() * 4);
  EncodeBuffers buffers;
  append_header_value(out, value, first_line, buffers);
  return out;
}

void append_header_value(std::string& out, std::string_view value, bool first_line,
                         EncodeBuffers& buffers) {
  // A plain value is its own widened form.
  std::string_view text = value;
  if (plain_run(value) < value.size()) {
    buffers.text.clear();
    append_widened(buffers.text, value);
    text = buffers.text;
  }
  if (first_line) {
    out += kFirstLinePrefix;
  } else {
    out.append(kFoldIndent, ' ');
  }
  bool double_byte_met = false;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = chunk_end(text, begin, double_byte_met);
    double_byte_met =
        append_chunk(out, buffers.jis, text.substr(begin, end - begin), double_byte_met);
    begin = end;
    if (begin < text.size()) out += kFold;
  }
}

}  // namespace korvan::vantel
