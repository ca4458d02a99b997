#include "client/config_rc.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/text_fields.h"
#include "platform/dos/file.h"
#include "platform/dos/path.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

// Values copied from config.rc are at most this long (default_directory,
// from_address and pop_login_name); the buffer holds one more byte.
constexpr int kLongestValue = 128;
constexpr size_t kLineCapacity = 1000;  // lines of at most 999 bytes

template <size_t N>
void set_text(char (&field)[N], const char* value) {
  std::memset(field, 0, N);
  std::memcpy(field, value, std::min(std::strlen(value), N - 1));
}

// Cuts `text` to at most `limit` bytes without splitting a character.
void cut_whole(char* text, size_t limit) {
  size_t i = 0;
  while (text[i] != '\0') {
    size_t step = dos::is_sjis_lead(uint8_t(text[i])) && text[i + 1] != '\0' ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  text[i] = '\0';
}

bool ascii_equal_fold(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Why a line stopped the parse.
enum class LineResult { kGoOn, kEmptyValue, kBadValue, kBadKanjiCode };

struct ParseState {
  SettingsRecord record;
  bool found_user = false, found_host = false, found_addr = false, found_kanji = false;
  const char* failed_key = nullptr;
};

// A key at the start of `line`, ASCII case folded.
bool key_leads(const char* line, const char* key, size_t length) {
  return length != 0 && strncasecmp(line, key, length) == 0;
}

// The value after the line's first '=' (`equals`) cleaned into `out`, or
// `out` emptied when the line has none.
bool take_value(char* out, const char* equals, int max) {
  if (equals == nullptr) {
    out[0] = '\0';
    return false;
  }
  copy_field_text(out, equals + 1, max);
  return true;
}

// One line of config.rc against the key names of the live table. The names
// are looked up once per read and sorted by their first byte; a line is
// compared only with the few names whose first byte folds to its own, once
// per line, and the groups below then ask which of those matched.
class ConfigLine {
 public:
  ConfigLine() {
    std::array<uint8_t, 257> next{};
    for (int i = 0; i < kKeyCount; ++i) {
      keys_[size_t(i)].text = message(kFirstKey + i);
      keys_[size_t(i)].length = std::strlen(keys_[size_t(i)].text);
      ++next[fold_bits(keys_[size_t(i)].text[0]) + 1u];
    }
    for (size_t b = 1; b < next.size(); ++b) next[b] = uint8_t(next[b] + next[b - 1]);
    start_ = next;
    for (int i = 0; i < kKeyCount; ++i) {
      by_first_[next[fold_bits(keys_[size_t(i)].text[0])]++] = uint8_t(i);
    }
  }
  void set(const char* line) {
    matched_ = {};
    lowest_ = kKeyCount;
    highest_ = -1;
    equals_ = std::strchr(line, '=');
    if (equals_ == nullptr) return;  // no value: no key matches
    const uint8_t first = fold_bits(line[0]);
    for (int j = start_[first]; j < start_[first + 1u]; ++j) {
      const int i = by_first_[size_t(j)];
      if (key_leads(line, keys_[size_t(i)].text, keys_[size_t(i)].length)) {
        matched_[size_t(i)] = true;
        lowest_ = std::min(lowest_, i);
        highest_ = std::max(highest_, i);
      }
    }
  }
  // Some key begins the line, which holds '='.
  bool any() const { return lowest_ <= highest_; }
  // Whether a key of messages key .. key + count - 1 may match (false only
  // when none does).
  bool may_match(int key, int count) const {
    return key - kFirstKey <= highest_ && key - kFirstKey + count > lowest_;
  }
  // The first n (0 .. count - 1) for which message key + n matches, its
  // value in `value`; -1 when none does.
  int first_match(char* value, int key, int count, int max) const {
    if (!may_match(key, count)) return -1;
    for (int n = 0; n < count; ++n) {
      if (match(value, key + n, max)) return n;
    }
    return -1;
  }
  // True when the line begins with the name of message `key` and holds
  // '='; the value is cleaned into `value` (max bytes).
  bool match(char* value, int key, int max) const {
    if (!matched_[size_t(key - kFirstKey)]) return false;
    copy_field_text(value, equals_ + 1, max);
    return true;
  }

 private:
  static constexpr int kFirstKey = msg::kKeyUserName;
  static constexpr int kKeyCount = msg::kKeyPop3Port + 3 - kFirstKey;
  // Bytes that fold to each other in ASCII differ only in this bit, so
  // bytes that differ elsewhere never match.
  static uint8_t fold_bits(char c) { return uint8_t(uint8_t(c) | 0x20); }
  struct Key {
    const char* text;
    size_t length;
  };
  std::array<Key, kKeyCount> keys_;
  // The keys in the order of their folded first byte; those of byte b are
  // by_first_[start_[b]] up to by_first_[start_[b + 1]].
  std::array<uint8_t, kKeyCount> by_first_;
  std::array<uint8_t, 257> start_;
  std::array<bool, kKeyCount> matched_{};
  int lowest_ = kKeyCount, highest_ = -1;  // the matched keys, as indexes
  const char* equals_ = nullptr;
};

// The first group: the first key that matches ends the work on the line.
bool parse_first_group(ParseState& s, const ConfigLine& line, char* value, LineResult& result) {
  SettingsRecord& r = s.record;
  auto required_text = [&](int key, bool& found, auto& field) {
    found = true;
    if (value[0] == '\0') {
      s.failed_key = message(key);
      result = LineResult::kEmptyValue;
      return;
    }
    set_text(field, value);
  };
  if (line.match(value, msg::kKeyUserName, 20)) {
    required_text(msg::kKeyUserName, s.found_user, r.user_name);
  } else if (line.match(value, msg::kKeyPopLogin, 128)) {
    set_text(r.pop_login_name, value);
  } else if (line.match(value, msg::kKeyPopServer, 60)) {
    required_text(msg::kKeyPopServer, s.found_host, r.mail_server_host);
  } else if (line.match(value, msg::kKeyPopAddress, 20)) {
    s.found_addr = true;
    bool valid = true;
    if (value[0] == '\0') {
      s.failed_key = message(msg::kKeyPopAddress);
      result = LineResult::kEmptyValue;
    } else if (r.mail_server_addr = parse_dotted_address(value, &valid); !valid) {
      s.failed_key = message(msg::kKeyPopAddress);
      result = LineResult::kBadValue;
    }
  } else if (line.match(value, msg::kKeyKanjiCode, 10)) {
    s.found_kanji = true;
    if (ascii_equal_fold(value, "jis"))
      r.kanji_code = 1;
    else if (ascii_equal_fold(value, "sjis"))
      r.kanji_code = 2;
    else if (ascii_equal_fold(value, "euc"))
      r.kanji_code = 3;
    else {
      s.failed_key = message(msg::kKeyKanjiCode);
      result = LineResult::kBadKanjiCode;
    }
  } else if (line.match(value, msg::kKeyMachineType, 10)) {
    if (ascii_equal_fold(value, "PCAT"))
      r.machine_type = 'I';
    else if (ascii_equal_fold(value, "PC98"))
      r.machine_type = 0x98;
    else
      r.machine_type = 'D';
  } else if (line.match(value, msg::kKeyQuotePrefix, 20)) {
    take_quoted_text(value);
    if (value[0] != '\0') set_text(r.quote_prefix, value);
  } else if (line.match(value, msg::kKeyNoWrapChars, 20)) {
    if (value[0] != '\0') {
      take_quoted_text(value);
      set_text(r.nowrap_chars, value);
    }
  } else {
    return false;
  }
  return true;
}

// The second group: every key that matches takes effect.
void parse_second_group(SettingsRecord& r, const ConfigLine& line, char* value) {
  char(*const commands[])[81] = {&r.viewer_command, &r.editor_command, &r.print_command,
                                 &r.newmail_command};
  if (line.may_match(msg::kKeyViewerCommand, 4)) {
    for (int i = 0; i < 4; ++i) {
      if (line.match(value, msg::kKeyViewerCommand + i, 80) && value[0] != '\0')
        set_text(*commands[i], value);
    }
  }
  uint16_t* const numbers[] = {&r.screen_lines,    &r.wrap_column,       &r.tab_width,
                               &r.send_size_limit, &r.watch_interval,    &r.idle_minutes,
                               &r.password_mode,   &r.receive_size_limit};
  if (const int i = line.first_match(value, msg::kKeyScreenLines, 8, 20); i >= 0)
    *numbers[i] = parse_number_value(value, *numbers[i]);
  uint16_t* const ports[] = {&r.pop3_port, &r.smtp_port, &r.passwd_port};
  if (const int i = line.first_match(value, msg::kKeyPop3Port, 3, 20); i >= 0)
    *ports[i] = parse_number_value(value, *ports[i]);
  if (const int bit = line.first_match(value, msg::kKeyFirstOption1, 16, 20); bit >= 0)
    r.option_word1 = parse_yes_no_bit(value, r.option_word1, bit);
  if (const int bit = line.first_match(value, msg::kKeyFirstOption2, 9, 20); bit >= 0)
    r.option_word2 = parse_yes_no_bit(value, r.option_word2, bit);
}

// The last group: the first key that matches ends the line.
void parse_last_group(ParseState& s, const ConfigLine& line, char* value, LineResult& result) {
  SettingsRecord& r = s.record;
  if (line.match(value, msg::kKeySmtpServer, 60)) {
    set_text(r.smtp_server_host, value);
  } else if (line.match(value, msg::kKeySmtpAddress, 20)) {
    bool valid = true;
    r.smtp_server_addr = value[0] == '\0' ? 0 : parse_dotted_address(value, &valid);
    if (!valid) {
      s.failed_key = message(msg::kKeySmtpAddress);
      result = LineResult::kBadValue;
    }
  } else if (line.match(value, msg::kKeyDefaultDirectory, 128)) {
    // The separator goes on only to a directory that lacks one, and the
    // name is cut first so that it always fits with it.
    if (value[0] != '\0' && !dos::ends_with_separator(value)) {
      cut_whole(value, sizeof r.default_directory - 2);
      std::strcat(value, "/");
    }
    set_text(r.default_directory, value);
  } else if (line.match(value, msg::kKeyBodyFilter, 80)) {
    set_text(r.body_filter_command, value);
  } else if (line.match(value, msg::kKeyFromAddress, 128)) {
    set_text(r.from_address, value);
  } else if (line.match(value, msg::kKeyHeaderSection, 20)) {
    set_text(r.header_section_name, value);
  }
}

}  // namespace

int match_config_key(char* out, const char* line, const char* key, int max) {
  if (!key_leads(line, key, std::strlen(key))) return 0;
  return take_value(out, std::strchr(line, '='), max) ? 1 : 0;
}

uint16_t parse_number_value(const char* value, uint16_t old_number) {
  if (value[0] < '0' || value[0] > '9') return old_number;
  uint16_t n = 0;
  for (int i = 0; i < 4 && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = uint16_t(n * 10 + (value[i] - '0'));
  }
  return n;
}

uint16_t parse_yes_no_bit(const char* value, uint16_t word, int bit) {
  if (value[0] == 'y' || value[0] == 'Y') return uint16_t(word | (1u << bit));
  if (value[0] == 'n' || value[0] == 'N') return uint16_t(word & ~(1u << bit));
  return word;
}

uint32_t parse_dotted_address(const char* value, bool* valid) {
  if (valid != nullptr) *valid = false;
  // Trailing blanks, which values keep, do not change an address.
  size_t end = std::strlen(value);
  while (end > 0 && value[end - 1] == ' ') --end;
  if (end == 1 && value[0] == '0') {
    if (valid != nullptr) *valid = true;
    return 0;
  }
  uint32_t address = 0;
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= end || value[i] != '.') return 0;
      ++i;
    }
    unsigned number = 0;
    int digits = 0;
    while (i < end && value[i] >= '0' && value[i] <= '9' && digits < 4) {
      number = number * 10 + unsigned(value[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || number > 255) return 0;
    address |= uint32_t(number) << (8 * part);
  }
  if (i != end) return 0;
  if (valid != nullptr) *valid = true;
  return address;
}

void report_missing_config_key(const char* key) {
  put_message_format(msg::kConfigKeyMissing, 1, {key});
}

int parse_config_file() {
  ParseState s;
  set_default_settings(s.record);
  const std::string path = make_rc_path("config.rc");
  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  if (!file.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  char text[kLineCapacity];
  char value[kLongestValue + 1];
  ConfigLine line;
  LineResult result = LineResult::kGoOn;
  while (result == LineResult::kGoOn && file.read_line(text, sizeof text) != 0) {
    if (is_comment_line_char(text[0])) continue;
    line.set(text);
    if (!line.any()) continue;
    if (parse_first_group(s, line, value, result)) continue;
    parse_second_group(s.record, line, value);
    parse_last_group(s, line, value, result);
  }
  file.close();
  if (result != LineResult::kGoOn) {
    put_message(msg::kConfigErrorPrefix, 0);
    put_message_format(
        result == LineResult::kBadKanjiCode ? msg::kConfigBadKanjiCode : msg::kConfigValueEmpty, 1,
        {s.failed_key});
    return 0;
  }

  SettingsRecord& r = s.record;
  clamp_layout_settings(r);

  const bool found[] = {s.found_user, s.found_host, s.found_addr, s.found_kanji};
  bool missing = false;
  for (int i = 0; i < 4; ++i) {
    if (!found[i]) {
      report_missing_config_key(message(msg::kKeyUserName + i));
      missing = true;
    }
  }
  if (missing) {
    put_crlf();
    return 0;
  }

  if (std::strcmp(r.user_name, g_settings.user_name) == 0 &&
      std::strcmp(r.pop_login_name, g_settings.pop_login_name) == 0 &&
      std::strcmp(r.mail_server_host, g_settings.mail_server_host) == 0 &&
      r.mail_server_addr == g_settings.mail_server_addr) {
    std::memcpy(r.pop_password, g_settings.pop_password, sizeof r.pop_password);
  }
  g_settings = r;
  return 1;
}

}  // namespace korvan
