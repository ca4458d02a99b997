// Console input and output of the client.
#include "client/console_io.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "platform/console/console.h"
#include "platform/dos/sjis.h"

namespace korvan {

namespace {

PutCharRoutine g_put_char = put_char_dos;

}  // namespace

// On Linux every machine's console is the same terminal; the four routines
// stay separate so the selection by machine type is kept and testable.
void put_char_dos(uint8_t c) { console::put_byte(c); }
void put_char_bios(uint8_t c) { console::put_byte(c); }
void put_char_pc98(uint8_t c) { console::put_byte(c); }
void put_char_int_91(uint8_t c) { console::put_byte(c); }

void select_console_output(int16_t machine_type) {
  if (g_voice_mode) {
    g_put_char = put_char_dos;
    return;
  }
  switch (machine_type) {
    case 'I':
      g_put_char = put_char_bios;
      break;
    case 0x98:
      g_put_char = put_char_pc98;
      break;
    case 'F':
      g_put_char = put_char_int_91;
      break;
    default:
      g_put_char = put_char_dos;
      break;
  }
}

PutCharRoutine current_put_char() { return g_put_char; }

void put_char(uint8_t c) { g_put_char(c); }

// Every machine's routine writes to the same terminal, so a run of bytes
// goes to it in one call.
void put_chars(std::string_view bytes) {
  if (!bytes.empty()) console::put_bytes(bytes);
}

void put_crlf() { put_chars("\r\n"); }

void put_text(std::string_view text, int line_end) {
  // What is shown is the text itself less its CR and LF bytes: the runs
  // between them are written whole.
  size_t run = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 0) break;
    if (dos::is_sjis_lead(c)) {
      // A lead byte with nothing after it would leave half a character.
      if (i + 1 >= text.size() || text[i + 1] == '\0') break;
      // A byte that cannot be a trail byte is left for the next round, so a
      // broken lead byte never takes a CR or LF with it.
      if (dos::is_sjis_trail(static_cast<uint8_t>(text[i + 1]))) ++i;
    } else if (c == '\r' || c == '\n') {
      put_chars(text.substr(run, i - run));
      run = i + 1;
    }
  }
  put_chars(text.substr(run, i - run));
  if (line_end == 1) put_crlf();
}

void append_shown_outside_text(std::string& shown, std::string_view text) {
  // The line end of a reply or a file line is not part of what is shown.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 0) break;
    if (dos::is_sjis_lead(c)) {
      if (i + 1 < text.size() && dos::is_sjis_trail(static_cast<uint8_t>(text[i + 1]))) {
        shown.append(text.substr(i, 2));
        i += 2;
      } else {
        shown.push_back('?');
        ++i;
      }
    } else if (c < 0x20 || c == 0x7F || c == 0x80 || c == 0xA0 || c >= 0xFD) {
      shown.push_back('?');
      ++i;
    } else {
      // Printable ASCII and half-width kana pass: a run of them is copied whole.
      size_t end = i + 1;
      while (end < text.size()) {
        const uint8_t next = static_cast<uint8_t>(text[end]);
        if (next < 0x20 || next == 0x7F || next == 0x80 || next == 0xA0 || next >= 0xFD ||
            dos::is_sjis_lead(next)) {
          break;
        }
        ++end;
      }
      shown.append(text.substr(i, end - i));
      i = end;
    }
  }
}

std::string shown_outside_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  append_shown_outside_text(shown, text);
  return shown;
}

void put_outside_text(std::string_view text, int line_end) {
  put_text(shown_outside_text(text), line_end);
}

void put_message(int n, int line_end) { put_text(message(n), line_end); }

void put_message_format(int n, int line_end, std::initializer_list<FormatArg> args) {
  // Formatted into memory kept from one message to the next: a page
  // heading shown for every key costs no allocation.
  static std::string text;
  text.clear();
  append_format_text(text, message(n), args);
  put_text(text, line_end);
}

namespace {

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTabKey = 0x09;
constexpr uint8_t kEnter = 0x0D;
constexpr size_t kMaxConfirmKeys = 8;
// Two numbers of up to nine digits and the '-' between them.
constexpr int kMaxNumberDigits = 9;
constexpr int kMaxSelectionChars = 2 * kMaxNumberDigits + 1;
constexpr uint32_t kMaxIdleSeconds = 1800;

uint8_t ascii_lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + ('a' - 'A')) : c; }

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Only the visible part of the set counts: the NUL that ends it (and that
// begins every extended key) is never an allowed key.
bool is_allowed(const char* allowed, uint8_t key) {
  if (allowed == nullptr || key == 0) return false;
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the ending NUL is left out on purpose
  return std::memchr(allowed, key, std::strlen(allowed)) != nullptr;
}

uint8_t next_key() {
  console::flush();
  return console::read_key();
}

// Extended keys (0x00 and a scan code) and double-byte characters arrive as
// two bytes queued together. The second byte is taken here so it is never
// read as a key of its own; a separate key typed ahead is left alone.
int take_second_byte() {
  if (!console::key_waiting()) return -1;
  return console::read_key();
}

bool is_two_byte_key(uint8_t key) { return key == 0 || dos::is_sjis_lead(key); }

void erase_chars(int n) {
  for (int i = 0; i < n; ++i) put_chars("\b \b");
}

// The number at the start of `text` (n bytes), in `*value`. False when it
// has more digits than a number may have.
bool parse_number(const char* text, int n, int32_t* value) {
  int32_t v = 0;
  int i = 0;
  for (; i < n && is_digit(uint8_t(text[i])); ++i) {
    if (i == kMaxNumberDigits) return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

Selection command(int code) { return Selection{code, code, 0}; }

}  // namespace

int input_line(char* buf, int max, int flags) {
  const bool hidden = flags & kInputHidden;
  const uint8_t hidden_echo = g_voice_mode ? ' ' : '*';
  max = std::max(max, 0);
  int len = 0;
  if (flags & kInputEdit) {
    len = int(strnlen(buf, size_t(max)));
    // A lead byte cut off from its trail at the end is not part of the text.
    if (len > 0 && dos::is_sjis_lead(uint8_t(buf[len - 1])) &&
        !is_double_byte_trail(buf, len - 1)) {
      --len;
    }
    for (int i = 0; i < len; ++i) put_char(hidden ? hidden_echo : uint8_t(buf[i]));
  }
  bool first_key = true;
  for (;;) {
    const uint8_t key = next_key();
    const bool was_first = first_key;
    first_key = false;
    if (dos::is_sjis_lead(key)) {
      const int trail = take_second_byte();
      if ((flags & kInputDoubleByte) && len + 1 < max && trail >= 0 && dos::is_sjis_trail(trail)) {
        put_char(hidden ? hidden_echo : key);
        put_char(hidden ? hidden_echo : uint8_t(trail));
        buf[len++] = char(key);
        buf[len++] = char(trail);
      }
    } else if (key == 0) {
      take_second_byte();
    } else if (key == '?' && was_first && g_voice_mode && (flags & kInputVoiceHelp)) {
      put_char(key);
      put_crlf();
      buf[len] = '\0';
      return command_code::kHelp;
    } else if (key >= 0x20 && key <= 0x7E) {
      if (len < max) {
        put_char(hidden ? hidden_echo : key);
        buf[len++] = char(key);
      }
    } else if (key == kBackspace) {
      if (len > 0) {
        const int n = (len >= 2 && is_double_byte_trail(buf, size_t(len - 1))) ? 2 : 1;
        erase_chars(n);
        len -= n;
      }
    } else if (key == kEnter) {
      buf[len] = '\0';
      put_crlf();
      return len;
    } else if (key == kEscKey) {
      buf[0] = '\0';
      put_crlf();
      return command_code::kEsc;
    }
    // Anything else (control bytes, half-width kana, other high bytes) is ignored.
  }
}

Selection read_selection(const char* allowed) {
  return read_selection(allowed, option1(kHoldKeyMode));
}

Selection read_selection(const char* allowed, bool hold) {
  char typed[kMaxSelectionChars + 1] = {};
  int n = 0;
  for (;;) {
    const uint8_t key = next_key();
    if (is_two_byte_key(key)) {
      take_second_byte();
      continue;
    }
    if (key == kIdleCode) continue;
    if (n < kMaxSelectionChars &&
        (is_digit(key) || (key == '-' && n > 0) || (key == '*' && is_allowed(allowed, '*')))) {
      put_char(key);
      typed[n++] = char(key);
      continue;
    }
    switch (key) {
      case kEscKey:
        put_crlf();
        return command(command_code::kEsc);
      case ' ':
      case '+':
        put_crlf();
        return command(command_code::kNextPage);
      case ',':
      case '<':
        put_crlf();
        return command(command_code::kFirstPage);
      case '.':
      case '>':
        put_crlf();
        return command(command_code::kLastPage);
      case 'b':
      case 'B':
      case '-':
        put_crlf();
        return command(command_code::kPreviousPage);
      default:
        break;
    }
    if (key == kEnter || (key == '/' && is_allowed(allowed, '/'))) {
      if (n == 0) {
        put_crlf();
        return command(command_code::kEmptyEnter);
      }
      const uint8_t lead = uint8_t(typed[0]);
      if (!is_digit(lead)) {
        put_crlf();
        return command(command_code::kBase + ascii_lower(lead));
      }
      int32_t first = 0;
      bool valid = parse_number(typed, n, &first);
      int32_t last = first;
      const char* dash = static_cast<const char*>(std::memchr(typed, '-', size_t(n)));
      const int after = dash ? int(dash - typed) + 1 : n;
      if (valid && after < n && is_digit(uint8_t(typed[after]))) {
        valid = parse_number(typed + after, n - after, &last);
      }
      if (!valid) {
        // A number longer than any folder's count: read again.
        erase_chars(n);
        n = 0;
        continue;
      }
      if (last < first) std::swap(first, last);
      put_crlf();
      return Selection{first, last, int16_t(key == '/' ? 1 : 0)};
    }
    if (key == '/') continue;  // not allowed here
    if (key == kBackspace && n > 0) {
      erase_chars(1);
      --n;
    }
    const uint8_t lower = ascii_lower(key);
    if (!is_allowed(allowed, lower)) continue;
    if (lower == kTabKey || lower == '?') {
      put_char('?');
      put_crlf();
      return command(command_code::kBase + lower);
    }
    erase_chars(n);
    put_char(key);
    if (!hold) {
      put_crlf();
      return command(command_code::kBase + lower);
    }
    typed[0] = char(key);
    n = 1;
  }
}

uint8_t wait_for_key(const char* allowed) {
  const bool hold = option1(kHoldKeyMode);
  const uint32_t limit = std::min<uint32_t>(60u * g_settings.idle_minutes, kMaxIdleSeconds);
  const bool armed = is_allowed(allowed, kIdleCode) && limit > 0 &&
                     g_settings.watch_interval != 0 && !g_no_network_mode;
  uint32_t start = console::now_seconds();
  uint8_t held = 0;
  for (;;) {
    uint8_t key;
    if (armed) {
      const uint32_t elapsed = console::now_seconds() - start;
      if (elapsed > limit) return kIdleCode;
      if (!console::key_waiting()) {
        console::flush();
        // The clock counts whole seconds, so waking once a second is enough
        // to see the limit pass; a key ends the wait at once.
        const uint32_t remaining_ms = (limit - elapsed + 1) * 1000u;
        console::wait_for_input(std::min<uint32_t>(remaining_ms, 1000));
        continue;
      }
      key = console::read_key();
    } else {
      key = next_key();
    }
    // Every key restarts the idle time, extended keys included.
    start = console::now_seconds();
    if (is_two_byte_key(key)) {
      take_second_byte();
      continue;
    }
    if (key == kIdleCode) continue;  // never a key, only the time-out
    if (hold && held != 0) {
      if (key == kBackspace) {
        erase_chars(1);
        held = 0;
        continue;
      }
      if (key == kEnter) {
        put_crlf();
        return held;
      }
    }
    const uint8_t lower = ascii_lower(key);
    if (!is_allowed(allowed, lower)) continue;
    if (lower == '?' || lower == '/') {
      put_char(key);
      put_crlf();
      return key;
    }
    if (key == kTabKey || key == kEnter || key == kEscKey) {
      put_crlf();
      return key;
    }
    if (!hold) {
      put_char(key);
      put_crlf();
      return lower;
    }
    if (held == 0) {
      put_char(key);
      held = lower;
    }
  }
}

uint8_t ask_confirmation(const char* argument, const char* keys) {
  if (argument == nullptr) argument = "";
  const std::string question = format_text(message(msg::kConfirmCandidate), {argument});
  for (;;) {
    char set[kMaxConfirmKeys + 2] = {};
    const size_t n = keys ? strnlen(keys, kMaxConfirmKeys) : 0;
    if (n > 0) std::memcpy(set, keys, n);
    if (g_voice_mode) set[n] = '?';
    if (g_voice_mode) {
      put_text(question, 0);
    } else {
      put_crlf();
      if (argument[0] != '\0') put_text(question, 1);
      put_message(msg::kConfirmKeys, 0);
    }
    const uint8_t key = wait_for_key(set);
    if (key != '?') return key;
    put_message(msg::kConfirmKeys, 1);
    put_crlf();
  }
}

int is_double_byte_trail(const char* start, size_t position) {
  size_t i = 0;
  while (i < position) {
    if (dos::is_sjis_lead(uint8_t(start[i]))) {
      if (i + 1 == position) return 1;
      i += 2;
    } else {
      ++i;
    }
  }
  return 0;
}

}  // namespace korvan
