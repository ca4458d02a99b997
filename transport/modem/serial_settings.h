// The serial settings of the modem build: the record, its text file
// rc/rs232c.rc and its cache rc/rs232c.ini.
//
// SerialSettingsRecord is a file format: the whole of rs232c.ini, 170
// bytes, little-endian, no header. Text fields hold at most 20 bytes of
// Shift_JIS text and their NUL. The login password is stored as plain text
// (the cache is created for its owner alone), as stored caches hold it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvan {

// The text file in rc/: the settings and the dial-script sections.
inline constexpr const char* kSerialSettingsText = "rs232c.rc";
inline constexpr size_t kSerialSettingsSize = 170;
inline constexpr int kSerialTextLimit = 20;

struct SerialSettingsRecord {
  char login_user[21];
  char login_password[21];
  char dial_section[21];
  char after_login_section[21];
  char hangup_section[21];
  char escape_chars[21];
  char shell_prompt[21];
  uint8_t reserved;
  uint32_t baud;
  int16_t driver_type;
  int16_t port;
  int16_t parity;
  int16_t data_bits;
  int16_t stop_bits;
  int16_t flow_control;
  int16_t login_retries;
  int16_t line_end;
  uint16_t serial_options;
};

namespace serial_offset {
inline constexpr size_t kLoginUser = 0, kLoginPassword = 21, kDialSection = 42,
                        kAfterLoginSection = 63, kHangupSection = 84, kEscapeChars = 105,
                        kShellPrompt = 126, kReserved = 147, kBaud = 148, kDriverType = 152,
                        kPort = 154, kParity = 156, kDataBits = 158, kStopBits = 160,
                        kFlowControl = 162, kLoginRetries = 164, kLineEnd = 166,
                        kSerialOptions = 168;
}  // namespace serial_offset
static_assert(serial_offset::kSerialOptions + 2 == kSerialSettingsSize);

// Driver types.
inline constexpr int16_t kDriverPc98 = 0x98, kDriverPcat = 0x49, kDriverFbios = 0x46,
                         kDriverAux = 0x41;

// Bits of serial_options.
enum SerialOptionBit {
  kEchoMode = 0,
  kGatewayMode = 1,
  kStaging = 2,
  kSendThenCheck = 3,
  kCommandEcho = 4,
};

// The live record.
extern SerialSettingsRecord serial_settings;

inline bool serial_option(SerialOptionBit bit) {
  return (serial_settings.serial_options >> bit) & 1;
}

using EncodedSerialSettings = std::array<uint8_t, kSerialSettingsSize>;
EncodedSerialSettings encode_serial_settings(const SerialSettingsRecord& record);
// Every text field ends in a NUL afterwards, whatever the bytes held.
void decode_serial_settings(const uint8_t* bytes, SerialSettingsRecord& record);

// All 170 bytes cleared, then the defaults.
void set_default_serial_settings(SerialSettingsRecord& record);
// 1 parsed into serial_settings; 0 rs232c.rc cannot be opened (reported;
// serial_settings unchanged).
int parse_serial_settings();
// 1 read over serial_settings; 0 silently when rs232c.ini is missing or
// not exactly 170 bytes long (serial_settings unchanged).
int read_serial_settings_cache();
// 1 written; 0 failed (the file error with "create." shown; the old cache
// stays whole). The file is 0600 after every write.
int write_serial_settings_cache();

// The serial step of the start-up, after korvan.ini: the defaults first,
// then rs232c.rc parsed and cached when it is newer than rs232c.ini (or
// the cache is missing), else the cache read. 1 go on; 0 the start-up
// ends (a parse failure, or the cache not written: message 201 shown).
int load_serial_settings();
// rs232c.rc was edited: parsed, and cached only when the parse succeeded
// (a cache written after a failed parse would look newer than the text and
// hide a later fix of it).
void reload_serial_settings();

}  // namespace korvan
