#include "client/settings_file_menu.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/address_book.h"
#include "client/build_variant.h"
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

// Runs the editor on rc/`name`: true when it changed the file.
bool edit_rc_file(const char* name) {
  const std::string path = make_rc_path(name);
  const dos::FileInfo before = dos::file_info(path);
  run_editor(path);
  return changed_by_editor(before, dos::file_info(path));
}

void edit_settings_file(const SettingsFile& file) {
  if (!edit_rc_file(file.name)) return;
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
  // A build with a settings file of its own offers one key more.
  const BuildVariant::SettingsFileEntry& extra = build_variant().extra_settings_file;
  std::string fixed = "csaed";
  if (extra.key != 0) fixed += extra.key;
  const std::string keys = menu_keys(fixed.c_str());
  auto show_keys = [&] {
    put_message(msg::kSettingsFilesKeys, 1);
    if (extra.key != 0) put_message(extra.menu_line, 1);
  };
  for (;;) {
    put_crlf();
    put_message(msg::kSettingsFilesTitle, 1);
    if (!g_voice_mode) show_keys();
    put_message(msg::kKeyPrompt, 0);
    const uint8_t key = wait_for_key(keys.c_str());
    put_crlf();
    if (key == kEscKey) return;
    if (key == '?') {
      show_keys();
      continue;
    }
    if (extra.key != 0 && char(key) == extra.key) {
      if (edit_rc_file(extra.file_name) && extra.reload != nullptr) extra.reload();
      continue;
    }
    for (const SettingsFile& file : kSettingsFiles) {
      if (file.key == char(key)) edit_settings_file(file);
    }
  }
}

}  // namespace korvan
