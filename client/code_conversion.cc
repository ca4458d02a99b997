#include "client/code_conversion.h"

#include <algorithm>
#include <cstring>

#include "client/settings.h"
#include "client/text_fields.h"
#include "platform/dos/path.h"
#include "platform/dos/sjis.h"

namespace korvan {

const std::array<uint16_t, kHalfwidthKanaCount> kHalfwidthKanaTable = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,  // A1-A8
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,  // A9-B0
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,  // B1-B8
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,  // B9-C0
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // C1-C8
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // C9-D0
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,  // D1-D8
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,          // D9-DF
};

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kCr = '\r';
constexpr unsigned char kLf = '\n';
constexpr int kLongLineLimit = 250;
constexpr int kHeaderWidth = 200;

constexpr char kEnterDoubleByte[] = "\x1b$B";
constexpr char kLeaveDoubleByte[] = "\x1b(J";

bool is_jis_byte(unsigned char c) { return c >= 0x21 && c <= 0x7E; }
unsigned char byte_at(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]);
}
void put_code(std::string& out, uint16_t code) {
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
}

// How one Shift_JIS character at `i` goes out: its JIS code (the geta mark
// when it has none) and the source bytes it takes. A byte that cannot be a
// trail byte is left for the next character, so a stray lead byte never
// swallows a line end.
struct SjisCharacter {
  uint16_t jis;
  size_t length;
};
SjisCharacter next_sjis_character(std::string_view text, size_t i) {
  unsigned char lead = byte_at(text, i);
  if (dos::is_sjis_lead(lead) && i + 1 < text.size() && dos::is_sjis_trail(byte_at(text, i + 1))) {
    uint16_t jis = sjis_to_jis(static_cast<uint16_t>(lead << 8 | byte_at(text, i + 1)));
    return {jis != 0 ? jis : kGetaMarkJis, 2};
  }
  return {kGetaMarkJis, 1};
}

}  // namespace

namespace {
// The published arithmetic mapping of one JIS X 0208 code (both bytes in
// 0x21..0x7E) to Shift_JIS.
// Written without branches: in Japanese text the row and cell parities are
// as good as random, and a mispredicted branch per character would cost
// more than the arithmetic.
constexpr uint16_t jis_pair_to_sjis(unsigned j1, unsigned j2) {
  const unsigned s1 = ((j1 + 1) >> 1) + 0x70 + (unsigned(j1 > 0x5E) << 6);
  const unsigned odd_row = 0u - (j1 & 1);  // all ones for an odd row
  const unsigned s2 = j2 + 0x7E - (odd_row & (0x5F - unsigned(j2 > 0x5F)));
  return static_cast<uint16_t>(s1 << 8 | s2);
}
}  // namespace

uint16_t jis_to_sjis(uint16_t jis) {
  unsigned j1 = jis >> 8, j2 = jis & 0xFF;
  if (!is_jis_byte(j1) || !is_jis_byte(j2)) return 0;
  return jis_pair_to_sjis(j1, j2);
}

uint16_t sjis_to_jis(uint16_t sjis) {
  unsigned s1 = sjis >> 8, s2 = sjis & 0xFF;
  if (!dos::is_sjis_lead(s1) || !dos::is_sjis_trail(s2)) return 0;
  unsigned row_pair = s1 - (s1 <= 0x9F ? 0x70 : 0xB0);
  unsigned j1 = 2 * row_pair - (s2 < 0x9F ? 1 : 0);
  unsigned j2 = s2 < 0x9F ? s2 - (s2 >= 0x80 ? 0x20 : 0x1F) : s2 - 0x7E;
  if (!is_jis_byte(j1)) return 0;  // leads 0xF0-0xFC lie past row 94
  return static_cast<uint16_t>(j1 << 8 | j2);
}

std::string sjis_to_iso2022jp(std::string_view source, unsigned flags) {
  std::string out;
  append_sjis_to_iso2022jp(out, source, flags);
  return out;
}

void append_sjis_to_iso2022jp(std::string& out, std::string_view source, unsigned flags) {
  out.reserve(out.size() + source.size() * 4 + 16);
  bool double_byte = false;
  int count = 0;  // bytes written since the last line feed
  bool line_start = true;

  auto leave_double_byte = [&] {
    if (!double_byte) return;
    out += kLeaveDoubleByte;
    count += 3;
    double_byte = false;
  };

  size_t i = 0;
  while (i < source.size()) {
    unsigned char c = byte_at(source, i);
    if (c == kCtrlZ) {
      ++i;
      continue;
    }
    if (dos::is_sjis_lead(c) && i + 1 == source.size()) break;  // half a character

    // A break just before the line end would make an empty line.
    if ((flags & kJisBreakLongLines) && count > kLongLineLimit && c != kCr && c != kLf) {
      leave_double_byte();
      out += '\n';
      count = 0;
      line_start = true;
      if (flags & kJisFoldBreaks) {
        out += ' ';
        count = 1;
        line_start = false;
      }
    }
    if (line_start && c == '.' && (flags & kJisDoubleDots)) {
      out += '.';
      ++count;
    }
    line_start = false;

    if (c < 0x80) {
      leave_double_byte();
      out += static_cast<char>(c);
      ++count;
      ++i;
      if (c == kLf) {
        count = 0;
        line_start = true;
      }
      continue;
    }
    SjisCharacter ch = next_sjis_character(source, i);
    if (!double_byte) {
      out += kEnterDoubleByte;
      count += 3;
      double_byte = true;
    }
    put_code(out, ch.jis);
    count += 2;
    i += ch.length;
  }
  leave_double_byte();
}

void sjis_to_iso2022jp(const char* source, char* destination) {
  std::string out = sjis_to_iso2022jp(std::string_view(source));
  std::memcpy(destination, out.c_str(), out.size() + 1);
}

namespace {

// True when one of the eight bytes of `v` is ESC or Ctrl-Z (0x1B and 0x1A
// both become 0x1B once bit 0 is set; a zero byte of the XOR marks one).
bool has_escape_or_ctrl_z(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const uint64_t x = (v | kOnes) ^ (kOnes * kEsc);
  return ((x - kOnes) & ~x & (kOnes * 0x80)) != 0;
}

// The Shift_JIS bytes of every JIS X 0208 pair, first byte first, indexed
// by (row - 0x21) * 94 + (cell - 0x21): a load per character.
struct SjisPairTable {
  std::array<std::array<char, 2>, size_t{94} * 94> bytes;
  constexpr SjisPairTable() : bytes() {
    for (unsigned j1 = 0x21; j1 <= 0x7E; ++j1) {
      for (unsigned j2 = 0x21; j2 <= 0x7E; ++j2) {
        const uint16_t code = jis_pair_to_sjis(j1, j2);
        bytes[(j1 - 0x21) * 94 + (j2 - 0x21)] = {static_cast<char>(code >> 8),
                                                 static_cast<char>(code & 0xFF)};
      }
    }
  }
};
constexpr SjisPairTable kSjisPairs;

// Converts [s, end) into `p`, which has room for end - s + 2 bytes, and
// returns the end of the output. Single-byte text is copied eight bytes at
// a time up to the next ESC or Ctrl-Z; a double-byte run is converted pair
// by pair up to the first byte that is not a JIS byte.
char* convert_iso2022jp(const unsigned char* s, const unsigned char* end, char* p) {
  bool double_byte = false;
  while (s < end) {
    if (!double_byte) {
      while (end - s >= 8) {
        uint64_t v;
        std::memcpy(&v, s, 8);
        if (has_escape_or_ctrl_z(v)) break;
        std::memcpy(p, &v, 8);
        p += 8;
        s += 8;
      }
      while (s < end && (*s | 1) != kEsc) *p++ = static_cast<char>(*s++);
      if (s == end) break;
    } else {
      while (end - s >= 2 && is_jis_byte(s[0]) && is_jis_byte(s[1])) {
        std::memcpy(p, kSjisPairs.bytes[(s[0] - 0x21) * 94 + (s[1] - 0x21)].data(), 2);
        p += 2;
        s += 2;
      }
      if (s == end) break;
    }
    const unsigned char c = *s;
    // ESC $ B and ESC $ @ switch to JIS X 0208, ESC ( B, ESC ( H and
    // ESC ( J back to single-byte text.
    if (c == kEsc && end - s >= 3) {
      const unsigned char a = s[1], b = s[2];
      if (a == '$' && (b == 'B' || b == '@')) {
        double_byte = true;
        s += 3;
        continue;
      }
      if (a == '(' && (b == 'B' || b == 'H' || b == 'J')) {
        double_byte = false;
        s += 3;
        continue;
      }
    }
    if (double_byte && is_jis_byte(c)) {
      if (s + 1 == end) break;  // half a character at the end
      // Half a character: the byte after it is read on its own next.
      p[0] = static_cast<char>(kGetaMarkSjis >> 8);
      p[1] = static_cast<char>(kGetaMarkSjis & 0xFF);
      p += 2;
      ++s;
      continue;
    }
    // Single-byte text, or a byte that cannot belong to a JIS X 0208 run
    // (a line end among them), which ends the run.
    double_byte = false;
    if (c != kCtrlZ) *p++ = static_cast<char>(c);
    ++s;
  }
  return p;
}

}  // namespace

void iso2022jp_to_sjis(std::string_view source, std::string* out) {
  // The output is never longer than the source (every double-byte run
  // opens with a three-byte escape that gives nothing).
  out->resize(source.size() + 2);
  const auto* s = reinterpret_cast<const unsigned char*>(source.data());
  char* end = convert_iso2022jp(s, s + source.size(), out->data());
  out->resize(size_t(end - out->data()));
}

std::string iso2022jp_to_sjis(std::string_view source) {
  std::string out;
  iso2022jp_to_sjis(source, &out);
  return out;
}

void iso2022jp_to_sjis(const char* source, char* destination) {
  std::string out = iso2022jp_to_sjis(std::string_view(source));
  std::memcpy(destination, out.c_str(), out.size() + 1);
}

std::string eucjp_to_sjis(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  size_t i = 0;
  while (i < source.size()) {
    unsigned char c = byte_at(source, i);
    if (c > 0xA0 && i + 1 < source.size() && byte_at(source, i + 1) > 0xA0) {
      uint16_t sjis =
          jis_to_sjis(static_cast<uint16_t>((c - 0x80) << 8 | (byte_at(source, i + 1) - 0x80)));
      put_code(out, sjis != 0 ? sjis : kGetaMarkSjis);
      i += 2;
      continue;
    }
    if (c != kCtrlZ) out += static_cast<char>(c);
    ++i;
  }
  return out;
}

void eucjp_to_sjis(const char* source, char* destination) {
  std::string out = eucjp_to_sjis(std::string_view(source));
  std::memcpy(destination, out.c_str(), out.size() + 1);
}

int is_nowrap_line(const char* line) {
  const char* prefix = g_settings.quote_prefix;
  if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) return 1;
  const char* chars = g_settings.nowrap_chars;
  unsigned char first = static_cast<unsigned char>(line[0]);
  if (dos::is_sjis_lead(first) && line[1] != '\0') {
    const char character[3] = {line[0], line[1], '\0'};
    return contains_text(chars, character, 0) ? 1 : 0;
  }
  // A plain byte search; an empty line has no first byte to find.
  return first != 0 && std::strchr(chars, first) != nullptr ? 1 : 0;
}

std::string format_line(std::string_view source, int mode) {
  int width = kHeaderWidth;
  if (mode != 0 && !is_nowrap_line(std::string(source).c_str())) width = g_settings.wrap_column;
  const int tab = g_settings.tab_width;
  const bool widen_kana = option1(kConvertHalfwidthKana);

  std::string out;
  out.reserve(source.size() * 2 + 16);
  int column = 0;
  size_t i = 0;
  while (i < source.size()) {
    unsigned char c = byte_at(source, i);
    ++i;
    if (widen_kana && is_halfwidth_kana(c)) {
      put_code(out, kHalfwidthKanaTable[c - 0xA1]);
      column += 2;
    } else if (c == '\t' && tab != 0) {
      int stop = (column / tab + 1) * tab;
      while (column < stop && column < width) {
        out += ' ';
        ++column;
      }
    } else if (c == kCr || c == kLf) {
      out += static_cast<char>(c);
      column = 0;
    } else if (c == 0xA0) {
      out += ' ';
      ++column;
    } else if (dos::is_sjis_lead(c)) {
      out += static_cast<char>(c);
      // A control byte is never a trail byte: it keeps its own meaning.
      if (i < source.size() && byte_at(source, i) >= 0x20) out += source[i++];
      column += 2;
    } else {
      out += static_cast<char>(c);
      ++column;
    }

    if (column >= width) {
      // No cut right before the line end: it would leave an empty line.
      bool at_line_end =
          i == source.size() || byte_at(source, i) == kLf ||
          (byte_at(source, i) == kCr && (i + 1 == source.size() || byte_at(source, i + 1) == kLf));
      if (!at_line_end) {
        out += '\n';
        column = 0;
        if (mode == 0) {
          out += ' ';  // a header field goes on as a folded line
          column = 1;
        }
      }
    }
  }
  return out;
}

size_t format_line_room(size_t length) {
  // A TAB gives at most tab_width blanks, any other byte at most two bytes,
  // and each may be followed by a cut of two bytes (LF and a header fold's
  // blank).
  size_t per_byte = std::max<size_t>(g_settings.tab_width, 2) + 2;
  return length * per_byte + 1;
}

void format_line(const char* source, char* destination, int mode) {
  std::string out = format_line(std::string_view(source), mode);
  std::memcpy(destination, out.c_str(), out.size() + 1);
}

}  // namespace korvan
