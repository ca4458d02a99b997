#include "client/settings_cache.h"

#include <cstring>
#include <memory>
#include <vector>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/password.h"
#include "client/settings.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

static_assert(kSettingsCacheSize == kSettingsRecordSize + kMessageTableEncodedSize);

// The bytes of korvan.ini for the live data: the password in its stored
// form in modes 0 and 1, zeros otherwise. The live record keeps the clear text.
std::vector<uint8_t> encode_cache() {
  SettingsRecord record = g_settings;
  std::memset(record.pop_password, 0, sizeof record.pop_password);
  if (g_settings.password_mode <= 1)
    scramble_password(g_settings.pop_password, record.pop_password);
  std::vector<uint8_t> bytes(kSettingsCacheSize);
  EncodedSettings head = encode_settings(record);
  std::memcpy(bytes.data(), head.data(), head.size());
  encode_message_table(g_messages, bytes.data() + kSettingsRecordSize);
  return bytes;
}

}  // namespace

SettingsCacheState load_settings_cache() {
  dos::File file = dos::File::open_read(make_rc_path(kSettingsCacheName), dos::Mode::kBinary);
  if (!file.ok()) return SettingsCacheState::kMissing;
  std::vector<uint8_t> bytes(kSettingsCacheSize + 1);
  const size_t got = file.read(bytes.data(), bytes.size());
  file.close();
  if (got != kSettingsCacheSize) return SettingsCacheState::kUnusable;

  SettingsRecord record;
  auto table = std::make_unique<MessageTable>();
  if (!decode_settings(bytes.data(), record) || record.format_stamp != kFormatStamp ||
      !decode_message_table(bytes.data() + kSettingsRecordSize, *table) ||
      header_marker_fault(*table) != nullptr) {
    return SettingsCacheState::kUnusable;
  }
  // A cache edited by hand gets no values the layout cannot work with.
  clamp_layout_settings(record);
  char clear[sizeof record.pop_password] = {};
  scramble_password(record.pop_password, clear);
  std::memset(record.pop_password, 0, sizeof record.pop_password);
  std::memcpy(record.pop_password, clear, kPasswordLength);
  std::memset(clear, 0, sizeof clear);
  g_settings = record;
  g_messages = *table;
  return SettingsCacheState::kRead;
}

int read_settings_cache() { return load_settings_cache() == SettingsCacheState::kRead ? 1 : 0; }

int write_settings_cache() {
  const std::string path = make_rc_path(kSettingsCacheName);
  // The old cache stays until the new one is complete, so the whole size
  // must be free whatever the old file holds.
  if (drive_free_bytes(path) < kSettingsCacheSize) {
    put_message(msg::kDiskSpaceShort, 1);
    return 0;
  }
  std::vector<uint8_t> bytes = encode_cache();
  bool ok = dos::write_file_replacing(path, bytes.data(), bytes.size(), dos::Mode::kBinary, 0600);
  std::fill(bytes.begin(), bytes.end(), 0);
  if (!ok) {
    report_file_error(kFileCreate, path);
    return 0;
  }
  return 1;
}

}  // namespace korvan
