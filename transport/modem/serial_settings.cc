#include "transport/modem/serial_settings.h"

#include <strings.h>

#include <charconv>
#include <cstring>
#include <string>

#include "client/config_rc.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/record_fields.h"
#include "client/settings.h"
#include "client/text_fields.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"

namespace korvan {

SerialSettingsRecord serial_settings;

namespace {

constexpr const char* kCacheName = "rs232c.ini";
constexpr size_t kLineCapacity = 1000;  // lines are read 999 bytes at a time
constexpr int kLongestValue = 20;

template <typename Codec, typename Record>
void visit_fields(Record& r, Codec&& c) {
  namespace off = serial_offset;
  c.text(off::kLoginUser, r.login_user);
  c.text(off::kLoginPassword, r.login_password);
  c.text(off::kDialSection, r.dial_section);
  c.text(off::kAfterLoginSection, r.after_login_section);
  c.text(off::kHangupSection, r.hangup_section);
  c.text(off::kEscapeChars, r.escape_chars);
  c.text(off::kShellPrompt, r.shell_prompt);
  c.number(off::kReserved, r.reserved);
  c.number(off::kBaud, r.baud);
  c.number(off::kDriverType, r.driver_type);
  c.number(off::kPort, r.port);
  c.number(off::kParity, r.parity);
  c.number(off::kDataBits, r.data_bits);
  c.number(off::kStopBits, r.stop_bits);
  c.number(off::kFlowControl, r.flow_control);
  c.number(off::kLoginRetries, r.login_retries);
  c.number(off::kLineEnd, r.line_end);
  c.number(off::kSerialOptions, r.serial_options);
}

template <size_t N>
void set_text(char (&field)[N], const char* value) {
  std::memset(field, 0, N);
  copy_field_text(field, value, int(N - 1));
}

// A keyword value compared ignoring case; blanks after it do not count.
bool is_word(const char* value, const char* word) {
  size_t n = std::strlen(value);
  while (n > 0 && is_blank(value[n - 1])) --n;
  return n == std::strlen(word) && strncasecmp(value, word, n) == 0;
}

int16_t driver_type_of(const char* v) {
  if (is_word(v, "PC98")) return kDriverPc98;
  if (is_word(v, "PCAT")) return kDriverPcat;
  if (is_word(v, "FBIOS")) return kDriverFbios;
  return kDriverAux;
}

int16_t line_end_of(const char* v) {
  if (is_word(v, "CR")) return 1;
  if (is_word(v, "CRLF")) return 3;
  return 2;  // LF, and anything else
}

int16_t parity_of(const char* v) {
  if (is_word(v, "odd")) return 1;
  if (is_word(v, "even")) return 2;
  return 0;
}

int16_t flow_of(const char* v) {
  if (is_word(v, "NONE")) return 0;
  if (is_word(v, "DTR")) return 2;
  if (is_word(v, "RTS")) return 4;
  return 1;  // XON, and anything else
}

// The leading decimal number of the value; a rate too large for 32 bits
// keeps the field as it was.
uint32_t baud_of(const char* v, uint32_t old) {
  if (v[0] < '0' || v[0] > '9') return old;
  const char* end = v;
  while (*end >= '0' && *end <= '9') ++end;
  uint32_t n = 0;
  auto [p, ec] = std::from_chars(v, end, n);
  return ec == std::errc() && p == end ? n : old;
}

// One line against the keys, in their fixed order; the first key that
// matches takes the line.
void parse_line(SerialSettingsRecord& r, const char* line) {
  char v[kLongestValue + 1];
  auto key = [&](int n, int limit) { return match_config_key(v, line, message(n), limit) != 0; };
  if (key(270, 10)) {
    r.driver_type = driver_type_of(v);
  } else if (key(271, 20)) {
    set_text(r.login_user, v);
  } else if (key(272, 20)) {
    set_text(r.login_password, v);
  } else if (key(273, 20)) {
    if (v[0] != '\0') set_text(r.dial_section, v);
  } else if (key(274, 20)) {
    if (v[0] != '\0') set_text(r.hangup_section, v);
  } else if (key(284, 20)) {
    if (v[0] != '\0') set_text(r.after_login_section, v);
  } else if (key(295, 10)) {
    r.line_end = line_end_of(v);
  } else if (key(276, 10)) {
    r.baud = baud_of(v, r.baud);
  } else if (key(275, 1)) {
    uint16_t n = parse_number_value(v, uint16_t(r.port));
    r.port = n <= 1 ? int16_t(n) : 0;
  } else if (key(277, 1)) {
    uint16_t n = parse_number_value(v, uint16_t(r.data_bits));
    r.data_bits = n >= 5 && n <= 8 ? int16_t(n) : 8;
  } else if (key(278, 10)) {
    r.parity = parity_of(v);
  } else if (key(279, 1)) {
    uint16_t n = parse_number_value(v, uint16_t(r.stop_bits));
    r.stop_bits = n == 1 || n == 2 ? int16_t(n) : 1;
  } else if (key(280, 10)) {
    r.flow_control = flow_of(v);
  } else if (key(281, 2)) {
    uint16_t n = parse_number_value(v, uint16_t(r.login_retries));
    r.login_retries = n >= 1 ? int16_t(n) : 3;
  } else if (key(282, 20)) {
    take_quoted_text(v);
    if (v[0] != '\0') set_text(r.escape_chars, v);
  } else if (key(283, 20)) {
    take_quoted_text(v);
    set_text(r.shell_prompt, v[0] != '\0' ? v : "%");
  } else {
    for (int bit = 0; bit < 5; ++bit) {
      if (key(285 + bit, 3)) {
        r.serial_options = parse_yes_no_bit(v, r.serial_options, bit);
        return;
      }
    }
  }
}

}  // namespace

EncodedSerialSettings encode_serial_settings(const SerialSettingsRecord& record) {
  EncodedSerialSettings bytes{};
  visit_fields(record, RecordEncoder{bytes.data()});
  return bytes;
}

void decode_serial_settings(const uint8_t* bytes, SerialSettingsRecord& record) {
  visit_fields(record, RecordDecoder{bytes});
}

void set_default_serial_settings(SerialSettingsRecord& r) {
  std::memset(&r, 0, sizeof r);
  set_text(r.dial_section, message(msg::kNoneWord));
  set_text(r.after_login_section, message(msg::kNoneWord));
  set_text(r.hangup_section, message(msg::kNoneWord));
  set_text(r.shell_prompt, "%");
  r.baud = 9600;
  r.driver_type = kDriverAux;
  r.port = 0;
  r.parity = 0;
  r.data_bits = 8;
  r.stop_bits = 1;
  r.flow_control = 1;
  r.login_retries = 3;
  r.line_end = 2;
  r.serial_options = (1u << kEchoMode) | (1u << kCommandEcho);
}

int parse_serial_settings() {
  const std::string path = make_rc_path(kSerialSettingsText);
  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  if (!file.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  SerialSettingsRecord work;
  set_default_serial_settings(work);
  char line[kLineCapacity];
  while (file.read_line(line, sizeof line) != 0) {
    if (is_comment_line_char(line[0])) continue;
    parse_line(work, line);
  }
  // A file that opens but cannot be read (a directory, a failing disk)
  // is as unreadable as one that does not open: nothing of it is taken.
  if (file.error() != 0) {
    file.close();
    report_file_error(kFileOpen, path);
    return 0;
  }
  file.close();
  serial_settings = work;
  std::memset(&work, 0, sizeof work);
  return 1;
}

int read_serial_settings_cache() {
  dos::File file = dos::File::open_read(make_rc_path(kCacheName), dos::Mode::kBinary);
  if (!file.ok()) return 0;
  uint8_t bytes[kSerialSettingsSize + 1];
  const size_t got = file.read(bytes, sizeof bytes);
  file.close();
  // A cache of any other size was not written by us whole: it counts as
  // missing, and the caller parses the text instead.
  if (got != kSerialSettingsSize) return 0;
  decode_serial_settings(bytes, serial_settings);
  std::memset(bytes, 0, sizeof bytes);
  return 1;
}

int write_serial_settings_cache() {
  const std::string path = make_rc_path(kCacheName);
  EncodedSerialSettings bytes = encode_serial_settings(serial_settings);
  bool ok = dos::write_file_replacing(path, bytes.data(), bytes.size(), dos::Mode::kBinary, 0600);
  bytes.fill(0);
  if (!ok) {
    report_file_error(kFileCreate, path);
    return 0;
  }
  return 1;
}

int load_serial_settings() {
  // The defaults stand when neither file exists, so the line is never
  // driven by an all-zero record (no line end, an empty prompt).
  set_default_serial_settings(serial_settings);
  if (!rc_file_is_newer(kSerialSettingsText, kCacheName) && read_serial_settings_cache()) return 1;
  // The text is newer, or the cache is missing or not whole: the text is
  // parsed and cached, unless there is none.
  if (!dos::name_exists(make_rc_path(kSerialSettingsText))) return 1;
  if (!parse_serial_settings()) return 0;
  if (!write_serial_settings_cache()) {
    put_message(msg::kSerialCacheNotWritten, 1);
    return 0;
  }
  return 1;
}

void reload_serial_settings() {
  if (parse_serial_settings()) write_serial_settings_cache();
}

}  // namespace korvan
