// Shift_JIS console output to the terminal's encoding, and the CP932 tables
// the keyboard decoder shares.
#include <iconv.h>
#include <locale.h>
#include <wchar.h>

#include <array>
#include <cstring>
#include <mutex>

#include "platform/console/terminal.h"
#include "platform/dos/sjis.h"

namespace console {

namespace {

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Decodes one complete UTF-8 character; 0 when `s` is not exactly one.
char32_t decode_utf8(const char* s, size_t n) {
  if (n == 0) return 0;
  uint8_t b0 = uint8_t(s[0]);
  size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (len != n) return 0;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (uint8_t(s[i]) & 0x3F);
  return cp;
}

// One cached conversion of a lead/trail pair. Filled the first time the pair
// is shown, so iconv runs at most once per pair.
struct PairEntry {
  uint8_t state = 0;  // 0 not looked up yet, 1 unmapped, 2 mapped
  uint8_t wide = 0;
  uint8_t len = 0;
  char utf8[4] = {};
};

class Cp932 {
 public:
  Cp932() {
    to_utf8_ = iconv_open("UTF-8", "CP932");
    from_utf8_ = iconv_open("CP932", "UTF-8");
    // wcwidth answers for the locale in use; a private UTF-8 locale keeps
    // the answer independent of the program's own locale settings.
    utf8_locale_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  }

  const PairEntry& pair(uint8_t lead, uint8_t trail) {
    std::lock_guard<std::mutex> lock(mu_);
    PairEntry& e = pairs_[size_t(lead) << 8 | trail];
    if (e.state == 0) fill(lead, trail, e);
    return e;
  }

  std::string from_unicode(char32_t cp) {
    std::string utf8;
    append_utf8(cp, utf8);
    std::lock_guard<std::mutex> lock(mu_);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own failure value
    if (from_utf8_ == iconv_t(-1)) return {};
    char out[8];
    char* in_p = utf8.data();
    size_t in_left = utf8.size();
    char* out_p = out;
    size_t out_left = sizeof out;
    size_t r = iconv(from_utf8_, &in_p, &in_left, &out_p, &out_left);
    iconv(from_utf8_, nullptr, nullptr, nullptr, nullptr);
    if (r == size_t(-1) || in_left != 0) return {};
    return std::string(out, size_t(out_p - out));
  }

 private:
  void fill(uint8_t lead, uint8_t trail, PairEntry& e) {
    e.state = 1;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own failure value
    if (!dos::is_sjis_lead(lead) || !dos::is_sjis_trail(trail) || to_utf8_ == iconv_t(-1)) return;
    char in[2] = {char(lead), char(trail)};
    char out[8];
    char* in_p = in;
    size_t in_left = 2;
    char* out_p = out;
    size_t out_left = sizeof out;
    size_t r = iconv(to_utf8_, &in_p, &in_left, &out_p, &out_left);
    iconv(to_utf8_, nullptr, nullptr, nullptr, nullptr);
    size_t n = size_t(out_p - out);
    char32_t cp = decode_utf8(out, n);
    if (r == size_t(-1) || in_left != 0 || cp == 0 || n > sizeof e.utf8) return;
    e.state = 2;
    e.len = uint8_t(n);
    std::memcpy(e.utf8, out, n);
    e.wide = width(cp) == 2;
  }

  int width(char32_t cp) {
    if (utf8_locale_ == locale_t(0)) return 2;  // no UTF-8 locale: assume wide
    locale_t old = uselocale(utf8_locale_);
    int w = wcwidth(wchar_t(cp));
    uselocale(old);
    return w;
  }

  std::mutex mu_;
  iconv_t to_utf8_;
  iconv_t from_utf8_;
  locale_t utf8_locale_;
  std::array<PairEntry, 65536> pairs_{};
};

Cp932& cp932() {
  static Cp932* table = new Cp932;  // never destroyed: used from exit hooks
  return *table;
}

constexpr char kGeta[] = "\xE3\x80\x93";  // U+3013, two columns

}  // namespace

std::string sjis_pair_to_utf8(uint8_t lead, uint8_t trail, bool* wide) {
  const PairEntry& e = cp932().pair(lead, trail);
  if (wide) *wide = e.state == 2 && e.wide;
  if (e.state != 2) return {};
  return std::string(e.utf8, e.len);
}

std::string unicode_to_sjis(char32_t cp) {
  if (cp == 0xA5) return "\x5C";  // YEN SIGN and OVERLINE: the CP932 readings of 5C and 7E
  if (cp == 0x203E) return "\x7E";
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return cp932().from_unicode(cp);
}

void OutputEncoder::feed(uint8_t b, std::string& out) {
  if (in_escape_) {
    feed_escape(b, out);
    return;
  }
  if (lead_ >= 0) {
    uint8_t lead = uint8_t(lead_);
    lead_ = -1;
    if (dos::is_sjis_trail(b)) {
      if (host_sjis_) {
        out.push_back(char(lead));
        out.push_back(char(b));
        return;
      }
      bool wide = false;
      std::string text = sjis_pair_to_utf8(lead, b, &wide);
      bool user_defined = lead >= 0xF0 && lead <= 0xF9;
      if (text.empty() || user_defined) {
        out += kGeta;
      } else {
        out += text;
        if (!wide && pad_ambiguous_) out.push_back(' ');
      }
      return;
    }
    // A lead byte without its trail: shown as '?', and the byte after it is
    // taken on its own so a CR, LF or ESC is never lost.
    out.push_back('?');
  }
  if ((b >= 0x20 && b <= 0x7E) || b == '\r' || b == '\n' || b == '\b' || b == '\t' || b == '\a') {
    out.push_back(char(b));
  } else if (b == 0x1B) {
    in_escape_ = true;
    esc_.assign(1, char(b));
  } else if (b < 0x20 || b == 0x7F) {
    // Other control bytes (SO/SI switch character sets on some terminals).
  } else if (dos::is_sjis_lead(b)) {
    lead_ = b;
  } else if (b >= 0xA1 && b <= 0xDF) {
    if (host_sjis_) {
      out.push_back(char(b));
    } else {
      append_utf8(char32_t(0xFF61 + (b - 0xA1)), out);
    }
  } else {
    out.push_back('?');  // 0x80, 0xA0, 0xFD-0xFF stand for nothing
  }
}

void OutputEncoder::feed(std::string_view bytes, std::string& out) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Printable ASCII outside a sequence or a character passes as it is: a
    // run of it is copied whole.
    size_t end = i;
    if (!in_escape_ && lead_ < 0) {
      while (end < bytes.size() && uint8_t(bytes[end]) >= 0x20 && uint8_t(bytes[end]) <= 0x7E) {
        ++end;
      }
    }
    if (end > i) {
      out.append(bytes.substr(i, end - i));
      i = end;
    } else {
      feed(uint8_t(bytes[i++]), out);
    }
  }
}

// The escape filter. Only CSI sequences that move the cursor, erase, or set
// colours reach the terminal: ESC '[' params [0-9;?]* and a final byte in
// "mHfABCDJKsu". Everything else is dropped whole: OSC and the other string
// sequences (they could set titles or clipboards), queries such as CSI n or
// CSI c (their answers would come back as keys), other escapes, and any
// sequence longer than kMaxEscape. A control byte or a non-ASCII byte inside
// a sequence ends it and is then handled on its own.
void OutputEncoder::feed_escape(uint8_t b, std::string& out) {
  constexpr size_t kMaxEscape = 32;
  auto keep = [&] {
    // Past the limit the sequence will be dropped; only its marker length
    // is kept so a long one costs no memory.
    if (esc_.size() <= kMaxEscape) esc_.push_back(char(b));
  };
  auto end = [&] {
    in_escape_ = false;
    esc_.clear();
  };
  auto abort_and_refeed = [&] {
    end();
    feed(b, out);
  };
  uint8_t kind = esc_.size() > 1 ? uint8_t(esc_[1]) : 0;

  if (kind == 0) {
    if (b == '[' || b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_' ||
        (b >= 0x20 && b <= 0x2F)) {
      keep();
    } else if (b >= 0x30 && b <= 0x7E) {
      end();  // a two-byte escape (reset, charset, keypad mode...): dropped
    } else {
      abort_and_refeed();
    }
    return;
  }
  if (kind == '[') {
    if (b >= 0x20 && b <= 0x3F) {
      keep();
    } else if (b >= 0x40 && b <= 0x7E) {
      bool ok = esc_.size() < kMaxEscape && std::strchr("mHfABCDJKsu", b) != nullptr;
      for (size_t i = 2; ok && i < esc_.size(); ++i) {
        char c = esc_[i];
        ok = (c >= '0' && c <= '9') || c == ';' || c == '?';
      }
      if (ok) {
        out += esc_;
        out.push_back(char(b));
      }
      end();
    } else {
      abort_and_refeed();
    }
    return;
  }
  if (kind >= 0x20 && kind <= 0x2F) {  // ESC intermediate... final
    if (b >= 0x20 && b <= 0x2F) {
      keep();
    } else if (b >= 0x30 && b <= 0x7E) {
      end();
    } else {
      abort_and_refeed();
    }
    return;
  }
  // A string sequence (OSC, DCS, SOS, PM, APC): swallowed up to its BEL or
  // ST terminator. Any other control byte ends it and is handled afresh, so
  // an unterminated string cannot eat the following lines.
  if (b == 0x07) {
    end();
  } else if (b == 0x1B) {
    end();
    feed(b, out);  // ESC '\' (ST) is then dropped as a two-byte escape
  } else if (b < 0x20 || b == 0x7F) {
    abort_and_refeed();
  } else {
    keep();
  }
}

}  // namespace console
