#include "client/settings_cache.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "client/commands.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/text_fields.h"
#include "platform/dos/env.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"

namespace korvan {

PathFormats g_paths;

namespace {

static_assert(kSettingsCacheSize == kSettingsRecordSize + kMessageTableEncodedSize);
static_assert(kPasswordLength < sizeof(SettingsRecord::pop_password));

constexpr size_t kLongestPathValue = 128;
constexpr const char kCacheName[] = "korvan.ini";

// The per-position key of the stored password form.
constexpr std::array<uint8_t, kPasswordLength> kPasswordKey = {
    0x6B, 0x3E, 0xD1, 0x27, 0x94, 0x58, 0xAF, 0x0C, 0xE3, 0x71, 0x36, 0xC8, 0x1D, 0x82, 0x5F, 0xB4};

enum class CacheState { kMissing, kUnusable, kRead };

// The cleaned value of an environment variable, made a usable directory
// name: '\' becomes '/', a relative name is taken from the current
// directory. Empty when unset, blank, longer than 128 bytes, or holding a
// blank: such a value is refused, not cut, since a cut name is another
// directory, and the command lines that hand files below it to the editor,
// the viewer and the filters are split at blanks.
std::string directory_from_env(const char* name) {
  std::optional<std::string> raw = dos::get_env(name);
  if (!raw || raw->empty()) return "";
  std::vector<char> cleaned(raw->size() + 1);
  int length = copy_field_text(cleaned.data(), raw->c_str(), int(raw->size()));
  if (size_t(length) > kLongestPathValue) return "";
  if (std::memchr(cleaned.data(), ' ', size_t(length)) != nullptr) return "";
  std::string dir = dos::normalise_path(std::string_view(cleaned.data(), size_t(length)));
  if (dir.empty()) return dir;
  if (dir[0] != dos::kPathSeparator && dos::drive_letter(dir) == 0) {
    std::string cwd = dos::current_directory();
    if (!cwd.empty()) {
      if (!dos::ends_with_separator(cwd)) cwd += dos::kPathSeparator;
      dir = cwd + dir;
    }
  }
  return dir;
}

std::string as_prefix(std::string dir) {
  if (!dos::ends_with_separator(dir)) dir += dos::kPathSeparator;
  return dir;
}

void report_missing_home() {
  put_crlf();
  put_text(" Set korvan_directory path [KORVAN=] .", 0);
  put_crlf();
}

// Reads korvan.ini into the live record and table, but only a cache that is
// whole: exactly its size, of this format, every text field and message
// ending inside its bounds. Anything else leaves the live data untouched.
CacheState read_cache() {
  dos::File file = dos::File::open_read(make_rc_path(kCacheName), dos::Mode::kBinary);
  if (!file.ok()) return CacheState::kMissing;
  std::vector<uint8_t> bytes(kSettingsCacheSize + 1);
  const size_t got = file.read(bytes.data(), bytes.size());
  file.close();
  if (got != kSettingsCacheSize) return CacheState::kUnusable;

  SettingsRecord record;
  auto table = std::make_unique<MessageTable>();
  if (!decode_settings(bytes.data(), record) || record.format_stamp != kFormatStamp ||
      !decode_message_table(bytes.data() + kSettingsRecordSize, *table) ||
      !header_marker_usable(*table, false)) {
    return CacheState::kUnusable;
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
  return CacheState::kRead;
}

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

int init_paths() {
  std::string home = directory_from_env("KORVAN");
  if (home.empty()) {
    report_missing_home();
    return 0;
  }
  // TMP and MBOX that cannot be used count as unset: temporary files then
  // go to the home directory, folders to its mailbox directory.
  std::string temp = directory_from_env("TMP");
  std::string folder = directory_from_env("MBOX");
  g_paths.home = as_prefix(home);
  g_paths.temp = temp.empty() ? g_paths.home : as_prefix(temp);
  // mail(1) uses MBOX for a file: only a directory is taken.
  g_paths.folder = !folder.empty() && dos::is_directory(folder) ? as_prefix(folder) : "";
  return 1;
}

int read_settings_cache() { return read_cache() == CacheState::kRead ? 1 : 0; }

int write_settings_cache() {
  const std::string path = make_rc_path(kCacheName);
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

int prompt_password(char* buf) {
  put_crlf();
  for (;;) {
    put_message(msg::kPopPasswordPrompt, 0);
    int r = input_line(buf, int(kPasswordLength), kInputHidden);
    if (r == command_code::kEsc) {
      put_crlf();
      put_message(msg::kFailedGivingUp, 1);
      return 0;
    }
    if (r > 0 && r <= int(kPasswordLength)) return 1;
  }
}

void scramble_password(const char* src, char* dst) {
  // Per position a reflection of 1..255 onto itself: applying it twice gives
  // the byte back, and 0 is never produced nor changed, so an empty field
  // stays empty in both directions.
  char out[sizeof(SettingsRecord::pop_password)] = {};
  for (size_t i = 0; i < kPasswordLength; ++i) {
    unsigned b = uint8_t(src[i]);
    if (b != 0) b = (kPasswordKey[i] + 255u - (b - 1)) % 255u + 1;
    out[i] = char(b);
  }
  std::memcpy(dst, out, sizeof out);
}

int load_settings(int forget_password) {
  if (!init_paths()) return 0;
  // The cache holds the password: one that others may read (left by an
  // older version, or a copy) is closed to them now, rebuilt or not.
  {
    const std::string path = make_rc_path(kCacheName);
    const dos::FileInfo info = dos::file_info(path);
    if (info.status == dos::Status::kOk && info.is_regular && (info.permissions & 077) != 0) {
      dos::set_permissions(path, info.permissions & 0700);
    }
  }
  const CacheState cache = read_cache();
  bool rebuilt = false, changed = false, new_password = false;
  // A cache that was read has this format: read_cache takes no other.
  if (cache != CacheState::kRead) {
    std::memset(g_settings.pop_login_name, 0, sizeof g_settings.pop_login_name);
    if (!load_message_table() || !parse_config_file()) return 0;
    rebuilt = true;
  } else {
    if (rc_file_is_newer("string.rc", kCacheName)) {
      if (!load_message_table()) return 0;
      changed = true;
    }
    if (rc_file_is_newer("config.rc", kCacheName)) {
      if (!parse_config_file()) return 0;
      changed = true;
    }
  }
  if (forget_password || g_settings.password_mode > 1) {
    std::memset(g_settings.pop_password, 0, sizeof g_settings.pop_password);
  }
  char typed[kPasswordLength + 1] = {};
  if (g_settings.pop_password[0] == '\0') {
    if (!prompt_password(typed)) return 0;
    std::memset(g_settings.pop_password, 0, sizeof g_settings.pop_password);
    std::memcpy(g_settings.pop_password, typed, kPasswordLength);
    new_password = true;
  } else if (g_settings.password_mode == 1) {
    if (!prompt_password(typed)) return 0;
    bool same = std::strcmp(typed, g_settings.pop_password) == 0;
    std::memset(typed, 0, sizeof typed);
    if (!same) {
      put_crlf();
      put_message(msg::kFailedGivingUp, 1);
      return 0;
    }
  }
  std::memset(typed, 0, sizeof typed);
  if (rebuilt || changed || new_password) {
    if (!write_settings_cache()) {
      put_message(msg::kCacheNotWritten, 1);
      return 0;
    }
    if (rebuilt) {
      put_crlf();
      put_text(make_rc_path(kCacheName) + (cache != CacheState::kMissing ? " updated" : " created"),
               1);
    }
  }
  if (!rebuild_address_index() || !rebuild_signature_index()) return 0;
  return 1;
}

}  // namespace korvan
