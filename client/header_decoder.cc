#include "client/header_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "client/text_fields.h"

namespace korvan {
namespace {

constexpr std::string_view kCharset = "ISO-2022-JP";
constexpr size_t kCharsetMax = 32;
constexpr int kNotBase64 = 255;

// An encoded word ends at its '?', and at the latest at the line end: a word
// left open never takes in the line's CR LF.
bool ends_text(std::string_view text, size_t i) {
  return i >= text.size() || text[i] == '?' || text[i] == '\r' || text[i] == '\n';
}
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Each decoder returns the number of characters of `text` it used; 0 means
// failure for base64. `out` receives the decoded bytes.
size_t decode_base64(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3 + 3);
  size_t pos = 0;
  if (ends_text(text, pos)) return 0;
  for (;;) {
    // A whole group of four characters of the alphabet (none of them '=',
    // '?' or a line end) gives three bytes; the rest goes the long way.
    if (pos + 4 <= text.size()) {
      const int a = base64_value(text[pos]), b = base64_value(text[pos + 1]),
                c = base64_value(text[pos + 2]), d = base64_value(text[pos + 3]);
      if ((a | b | c | d) < 64) {
        const char decoded[3] = {char(a << 2 | b >> 4), char((b & 15) << 4 | c >> 2),
                                 char((c & 3) << 6 | d)};
        out.append(decoded, 3);
        pos += 4;
        if (ends_text(text, pos)) return pos;
        continue;
      }
    }
    char group[4];
    size_t taken = 0;
    for (char& g : group) {
      if (ends_text(text, pos + taken)) {
        g = '=';
      } else {
        g = text[pos + taken++];
      }
    }
    // '=' in the last place gives two bytes, in the last two one byte; the
    // padded places count 0. Any other '=' is outside the alphabet.
    int bytes = 3;
    if (group[3] == '=') bytes = group[2] == '=' ? 1 : 2;
    int v[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = k > bytes ? 0 : base64_value(group[k]);
      if (v[k] == kNotBase64) {
        out.clear();
        return 0;
      }
    }
    const char decoded[3] = {char(v[0] << 2 | v[1] >> 4), char((v[1] & 15) << 4 | v[2] >> 2),
                             char((v[2] & 3) << 6 | v[3])};
    out.append(decoded, bytes);
    pos += taken;
    if (bytes < 3 || ends_text(text, pos)) return pos;
  }
}

size_t decode_q(std::string_view text, std::string& out) {
  out.clear();
  size_t pos = 0;
  while (!ends_text(text, pos)) {
    char c = text[pos];
    if (c == '=') {
      if (ends_text(text, pos + 1) || ends_text(text, pos + 2)) {
        // A cut-off "=X": nothing more to decode.
        while (!ends_text(text, pos)) ++pos;
        break;
      }
      out += char(hex_pair_value(text[pos + 1], text[pos + 2]));
      pos += 3;
      continue;
    }
    out += c == '_' ? ' ' : c;
    ++pos;
  }
  return pos;
}

// The length of the encoded word at the start of `text`, or 0 when it cannot
// be decoded. `out` receives its decoded bytes.
size_t decode_word(std::string_view text, std::string& out) {
  out.clear();
  if (!text.starts_with("=?")) return 0;
  size_t pos = 2;
  size_t charset_end = text.find('?', pos);
  if (charset_end == std::string_view::npos || charset_end - pos > kCharsetMax) return 0;
  if (!equals_ignoring_case(text.substr(pos, charset_end - pos), kCharset)) return 0;
  pos = charset_end + 1;
  if (pos + 1 >= text.size() || text[pos + 1] != '?') return 0;
  char encoding = text[pos];
  if (encoding != 'B' && encoding != 'Q') return 0;
  pos += 2;
  std::string_view encoded = text.substr(pos);
  size_t used = encoding == 'B' ? decode_base64(encoded, out) : decode_q(encoded, out);
  if (used == 0) {
    out.clear();
    return 0;
  }
  pos += used;
  if (pos < text.size() && text[pos] == '?') {
    ++pos;
    if (pos < text.size() && text[pos] == '=') ++pos;
  }
  return pos;
}

bool is_jis_escape(std::string_view text, size_t i) {
  if (i + 2 >= text.size()) return false;
  char a = text[i + 1], b = text[i + 2];
  return (a == '$' && (b == 'B' || b == '@')) || (a == '(' && (b == 'B' || b == 'H' || b == 'J'));
}

void append_decoded(std::string& out, std::string_view word, DecodedControls controls) {
  if (controls == DecodedControls::kKeep) {
    out += word.substr(0, word.find('\0'));
    return;
  }
  // Runs of kept bytes go across whole; a byte below 0x20 but TAB, DEL or
  // ESC is looked at on its own.
  static constexpr std::array<bool, 256> kControl = [] {
    std::array<bool, 256> control{};
    for (size_t c = 0; c < 0x20; ++c) control[c] = c != '\t';
    control[0x7F] = true;
    return control;
  }();
  const char* const end = word.data() + word.size();
  const char* run = word.data();  // where the run of kept bytes began
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!kControl[c] || (c == 0x1B && is_jis_escape(word, size_t(p - word.data())))) continue;
    out.append(run, size_t(p - run));
    run = p + 1;
  }
  out.append(run, size_t(end - run));
}

void copy_out(const std::string& text, char* destination) {
  std::memcpy(destination, text.data(), text.size());
  destination[text.size()] = '\0';
}

}  // namespace

int base64_value(char c) {
  // One load per character: base64 text is decoded for every encoded word.
  static constexpr std::array<uint8_t, 256> kValues = [] {
    std::array<uint8_t, 256> values{};
    values.fill(kNotBase64);
    for (size_t i = 0; i < 26; ++i) {
      values[size_t{'A'} + i] = uint8_t(i);
      values[size_t{'a'} + i] = uint8_t(26 + i);
    }
    for (size_t i = 0; i < 10; ++i) values[size_t{'0'} + i] = uint8_t(52 + i);
    values[size_t('+')] = 62;
    values[size_t('/')] = 63;
    return values;
  }();
  return kValues[static_cast<unsigned char>(c)];
}

int hex_pair_value(char a, char b) { return 16 * hex_value(a) + hex_value(b); }

std::string decode_header_words(std::string_view line, DecodedControls controls) {
  std::string out;
  out.reserve(line.size());
  std::string word;
  size_t i = 0;
  while (i < line.size()) {
    if (!line.substr(i).starts_with("=?")) {
      // The text up to the next word goes across as it stands.
      const size_t word = std::min(line.find("=?", i), line.size());
      out.append(line, i, word - i);
      i = word;
      continue;
    }
    size_t length = decode_word(line.substr(i), word);
    if (length == 0) return std::string(line);
    append_decoded(out, word, controls);
    i += length;
    size_t next = i;
    while (next < line.size() && is_blank(line[next])) ++next;
    if (line.substr(next).starts_with("=?")) i = next;
  }
  return out;
}

void decode_header_words(const char* source, char* destination, DecodedControls controls) {
  copy_out(decode_header_words(std::string_view(source), controls), destination);
}

const char* decode_encoded_word(const char* position, char* destination) {
  std::string word;
  size_t length = decode_word(position, word);
  copy_out(word, destination);
  return position + length;
}

const char* decode_base64_text(const char* text, char* destination) {
  std::string bytes;
  size_t length = decode_base64(text, bytes);
  copy_out(bytes, destination);
  return text + length;
}

const char* decode_q_text(const char* text, char* destination) {
  std::string bytes;
  size_t length = decode_q(text, bytes);
  copy_out(bytes, destination);
  return text + length;
}

}  // namespace korvan
