// Covers: transport/modem/serial_settings.cc
// The modem build's serial settings as another program left them: the
// first byte picks the reader. Even: the input is rs232c.rc, parsed into
// the live record. Odd: the rest is laid over a default rs232c.ini (170
// bytes; a shorter or longer rest gives a cache of that size) and read.
// Either way every text field of the record ends in a NUL.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "transport/modem/serial_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  home.restore_globals();
  set_default_serial_settings(serial_settings);
  fuzz::Input in(data, size);
  if (in.byte() % 2 == 0) {
    home.write("rc/rs232c.rc", in.rest());
    if (parse_serial_settings() != 1) __builtin_trap();
  } else {
    home.write("rc/rs232c.ini", in.rest());
    read_serial_settings_cache();
  }
  const SerialSettingsRecord& r = serial_settings;
  for (const char* field : {r.login_user, r.login_password, r.dial_section, r.after_login_section,
                            r.hangup_section, r.escape_chars, r.shell_prompt}) {
    if (std::memchr(field, '\0', kSerialTextLimit + 1) == nullptr) __builtin_trap();
  }
  const EncodedSerialSettings bytes = encode_serial_settings(r);
  SerialSettingsRecord again;
  decode_serial_settings(bytes.data(), again);
  if (encode_serial_settings(again) != bytes) __builtin_trap();
  return 0;
}
