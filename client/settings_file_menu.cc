#include "client/settings_file_menu.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/address_book.h"
#include "client/child_programs.h"
#include "client/config_rc.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/password.h"
#include "client/password_prompt.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/settings_cache.h"
#include "client/signatures.h"
#include "platform/console/console.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

std::string menu_keys(const char* fixed) {
  std::string keys = fixed;
  keys += char(kEscKey);
  if (g_voice_mode) keys += '?';
  return keys;
}

struct SettingsFile {
  char key;
  const char* name;
};
constexpr SettingsFile kSettingsFiles[] = {
    {'c', "config.rc"},  {'s', "signatur.rc"}, {'a', kAddressBookName},
    {'e', "encode.bat"}, {'d', "decode.bat"},
};

// A file that appeared counts as changed; one that is gone, or whose time
// stayed or went back, does not.
bool changed_by_editor(const dos::FileInfo& before, const dos::FileInfo& after) {
  if (after.status != dos::Status::kOk) return false;
  if (before.status != dos::Status::kOk) return true;
  return dos::mtime_later(after.mtime, before.mtime);
}

void reload_config() {
  // A config.rc that does not parse leaves the live settings as they were
  // (its faults have been shown); those are what the cache gets.
  parse_config_file();
  if (g_settings.pop_password[0] == '\0') {
    char typed[kPasswordLength + 1] = {};
    if (!prompt_password(typed)) {
      // No password, no mail: the run cannot go on.
      console::flush();
      std::exit(1);
    }
    std::memset(g_settings.pop_password, 0, sizeof g_settings.pop_password);
    std::memcpy(g_settings.pop_password, typed, std::strlen(typed));
    std::memset(typed, 0, sizeof typed);
  }
  write_settings_cache();
  select_console_output(int16_t(g_settings.machine_type));
}

void edit_settings_file(const SettingsFile& file) {
  const std::string path = make_rc_path(file.name);
  const dos::FileInfo before = dos::file_info(path);
  run_editor(path);
  if (!changed_by_editor(before, dos::file_info(path))) return;
  switch (file.key) {
    case 'c':
      reload_config();
      break;
    case 's':
      rebuild_signature_index();
      break;
    case 'a':
      rebuild_address_index();
      break;
    default:
      // The batch files are read only when they run.
      break;
  }
}

}  // namespace

void edit_settings_file_menu() {
  const std::string keys = menu_keys("csaed");
  for (;;) {
    put_crlf();
    put_message(msg::kSettingsFilesTitle, 1);
    if (!g_voice_mode) put_message(msg::kSettingsFilesKeys, 1);
    put_message(msg::kKeyPrompt, 0);
    const uint8_t key = wait_for_key(keys.c_str());
    put_crlf();
    if (key == kEscKey) return;
    if (key == '?') {
      put_message(msg::kSettingsFilesKeys, 1);
      continue;
    }
    for (const SettingsFile& file : kSettingsFiles) {
      if (file.key == char(key)) edit_settings_file(file);
    }
  }
}

}  // namespace korvan
