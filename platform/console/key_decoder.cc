// Terminal input bytes to the key bytes of a DOS keyboard.
#include <cstring>

#include "platform/console/terminal.h"
#include "platform/dos/sjis.h"

namespace console {

namespace {

using dos::is_sjis_lead;

constexpr uint8_t kEsc = 0x1B;
// Longest escape sequence a keyboard sends that is still worth decoding;
// anything longer is delivered as an unknown extended key.
constexpr size_t kMaxSequence = 16;

void extended(uint8_t scan, std::string& keys) {
  keys.push_back('\0');
  keys.push_back(char(scan));
}

// PC/AT scan codes of the extended keys.
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F,
                  kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53, kF1 = 0x3B, kF11 = 0x85,
                  kF12 = 0x86;

// The key of a final letter in CSI or SS3 form (ESC [ A, ESC O A); 0 if none.
uint8_t letter_key(uint8_t final) {
  static constexpr char kLetters[] = "ABCDHFPQRS";
  static constexpr uint8_t kScans[] = {kUp,  kDown, kRight,  kLeft,   kHome,
                                       kEnd, kF1,   kF1 + 1, kF1 + 2, kF1 + 3};
  const char* at = final != 0 ? std::strchr(kLetters, final) : nullptr;
  return at ? kScans[at - kLetters] : 0;
}

// The key of ESC [ n ~ (VT220 style, as xterm and the Linux console send).
uint8_t tilde_key(int n) {
  static constexpr uint8_t kEditing[] = {0, kHome, kIns, kDel, kEnd, kPgUp, kPgDn, kHome, kEnd};
  if (n >= 1 && n <= 8) return kEditing[n];
  if (n >= 11 && n <= 15) return uint8_t(kF1 + n - 11);      // F1-F5
  if (n >= 17 && n <= 21) return uint8_t(kF1 + 5 + n - 17);  // F6-F10
  if (n == 23) return kF11;
  if (n == 24) return kF12;
  return 0;
}

// Length of the UTF-8 sequence started by `b`, 0 when `b` cannot start one.
size_t utf8_length(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether `b` may follow the bytes held so far (rejects overlong forms and
// surrogates early, so a bad byte is never taken into a character).
bool utf8_continues(const std::string& held, uint8_t b) {
  if (b < 0x80 || b > 0xBF) return false;
  if (held.size() != 1) return true;
  switch (uint8_t(held[0])) {
    case 0xE0:
      return b >= 0xA0;
    case 0xED:
      return b <= 0x9F;
    case 0xF0:
      return b >= 0x90;
    case 0xF4:
      return b <= 0x8F;
    default:
      return true;
  }
}

}  // namespace

void KeyDecoder::feed(uint8_t b, std::string& keys) {
  if (!held_.empty()) {
    uint8_t first = uint8_t(held_[0]);
    if (first == kEsc) {
      held_.push_back(char(b));
      finish_escape(keys);
      return;
    }
    if (host_sjis_) {
      held_.clear();
      if (dos::is_sjis_trail(b)) {
        keys.push_back(char(first));
        keys.push_back(char(b));
        return;
      }
      extended(0, keys);  // a lead byte without its trail
    } else if (utf8_continues(held_, b)) {
      held_.push_back(char(b));
      if (held_.size() == utf8_length(first)) finish_utf8(keys);
      return;
    } else {
      held_.clear();
      extended(0, keys);  // broken UTF-8; the byte is taken on its own
    }
  }

  bool after_cr = last_cr_;
  last_cr_ = false;
  if (b == '\r') {
    keys.push_back('\r');
    last_cr_ = true;
  } else if (b == '\n') {
    // Enter from a pipe or Ctrl-J; the LF of a CR LF pair is the same Enter.
    if (!after_cr) keys.push_back('\r');
  } else if (b == 0x7F || b == 0x08) {
    keys.push_back('\b');
    // NOLINTNEXTLINE(bugprone-branch-clone): one branch per kind of byte
  } else if (b == kEsc) {
    held_.assign(1, char(b));
    // NOLINTNEXTLINE(bugprone-branch-clone): one branch per kind of byte
  } else if (b == 0x00) {
    // NUL (Ctrl-@) as a whole extended key, so the next key is not taken as
    // its scan code.
    extended(0, keys);
  } else if (b < 0x80) {
    keys.push_back(char(b));
  } else if (host_sjis_) {
    if (dos::is_sjis_lead(b)) {
      held_.assign(1, char(b));
    } else if (b >= 0xA1 && b <= 0xDF) {
      keys.push_back(char(b));
    } else {
      extended(0, keys);  // 0x80, 0xA0, 0xFD-0xFF are no characters
    }
  } else if (utf8_length(b) != 0) {
    held_.assign(1, char(b));
  } else {
    extended(0, keys);
  }
}

void KeyDecoder::flush_escape(std::string& keys) {
  if (held_.empty()) return;
  if (uint8_t(held_[0]) != kEsc) {
    held_.clear();
    extended(0, keys);  // an unfinished character
    return;
  }
  // ESC and whatever followed it, each as typed.
  std::string rest = held_.substr(1);
  held_.clear();
  keys.push_back(char(kEsc));
  for (char c : rest) feed(uint8_t(c), keys);
}

// Called with ESC and the bytes after it in held_, the last one just added.
void KeyDecoder::finish_escape(std::string& keys) {
  size_t n = held_.size();
  uint8_t second = uint8_t(held_[1]);
  uint8_t last = uint8_t(held_[n - 1]);

  if (n == 2) {
    if (second == '[' || second == 'O') return;  // CSI or SS3 follows
    // ESC and another key typed together (Alt-x, or ESC then a key quickly):
    // both are delivered as typed.
    held_.clear();
    keys.push_back(char(kEsc));
    feed(second, keys);
    return;
  }

  if (second == 'O') {  // SS3: one final byte
    held_.clear();
    if (last >= 0x40 && last <= 0x7E) {
      extended(letter_key(last), keys);
    } else {
      extended(0, keys);
      feed(last, keys);
    }
    return;
  }

  // CSI. The Linux console sends F1-F5 as ESC [ [ A .. E.
  if (n == 3 && last == '[') return;
  if (n == 4 && uint8_t(held_[2]) == '[') {
    held_.clear();
    extended(last >= 'A' && last <= 'E' ? uint8_t(kF1 + last - 'A') : 0, keys);
    return;
  }
  if (last >= 0x20 && last <= 0x3F) {  // parameter or intermediate byte
    if (n > kMaxSequence) {
      held_.clear();
      extended(0, keys);
    }
    return;
  }
  if (last < 0x40 || last > 0x7E) {
    // Not part of a sequence: the sequence so far is an unknown key and the
    // byte is taken on its own.
    held_.clear();
    extended(0, keys);
    feed(last, keys);
    return;
  }

  // Complete: ESC [ params final. The first parameter selects the key for
  // '~'; further parameters (modifiers) are ignored.
  std::string params = held_.substr(2, n - 3);
  held_.clear();
  uint8_t scan = 0;
  if (last == '~') {
    int value = 0;
    bool digits = !params.empty();
    for (char c : params) {
      if (c == ';') break;
      if (c < '0' || c > '9' || value > 99) {
        digits = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (digits) scan = tilde_key(value);
  } else {
    scan = letter_key(last);
  }
  extended(scan, keys);
}

void KeyDecoder::finish_utf8(std::string& keys) {
  char32_t cp = uint8_t(held_[0]) & (0x7F >> held_.size());
  for (size_t i = 1; i < held_.size(); ++i) cp = (cp << 6) | (uint8_t(held_[i]) & 0x3F);
  held_.clear();
  std::string sjis = unicode_to_sjis(cp);
  // Only a printable single byte or a proper lead/trail pair is a key; a
  // character CP932 lacks becomes an ignored extended key.
  bool ok = false;
  if (sjis.size() == 1) {
    uint8_t c = uint8_t(sjis[0]);
    ok = (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xDF);
  } else if (sjis.size() == 2) {
    ok = dos::is_sjis_lead(uint8_t(sjis[0])) && dos::is_sjis_trail(uint8_t(sjis[1]));
  }
  if (ok) {
    keys += sjis;
  } else {
    extended(0, keys);
  }
}

}  // namespace console
