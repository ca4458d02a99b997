/*
 * Fills the shared g_settings in layers: the settings cache first, then string.rc and config.rc
 * where the cache is unusable or older than they are, and last the POP password. The cache file is
 * rewritten only once all of these have succeeded. Build settings and the two indexes follow, and
 * the first step that fails ends the start-up with 0.
 */
#include "client/start_up.h"

#include <cstring>
#include <string>

#include "client/address_book.h"
#include "client/build_variant.h"
#include "client/config_rc.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/password.h"
#include "client/password_prompt.h"
#include "client/settings.h"
#include "client/settings_cache.h"
#include "client/signatures.h"
#include "client/string_rc.h"
#include "platform/dos/fs.h"

namespace korvan {

int take_settings(int forget_password) {
  if (!init_paths()) return 0;
  // The cache holds the password: one that others may read (left by an
  // older version, or a copy) is closed to them now, rebuilt or not.
  {
    const std::string path = make_rc_path(kSettingsCacheName);
    const dos::FileInfo info = dos::file_info(path);
    if (info.status == dos::Status::kOk && info.is_regular && (info.permissions & 077) != 0) {
      // Only the owner's bits are kept: 0644 becomes 0600.
      dos::set_permissions(path, info.permissions & 0700);
    }
  }
  const SettingsCacheState cache = load_settings_cache();
  bool rebuilt = false, changed = false, new_password = false;
  // A cache that was read has this format: read_cache takes no other.
  if (cache != SettingsCacheState::kRead) {
    std::memset(g_settings.pop_login_name, 0, sizeof g_settings.pop_login_name);
    // Both files are read whatever their times, since no usable cache stands behind them.
    if (!load_message_table() || !parse_config_file()) return 0;
    rebuilt = true;
  } else {
    if (rc_file_is_newer("string.rc", kSettingsCacheName)) {
      if (!load_message_table()) return 0;
      changed = true;
    }
    if (rc_file_is_newer("config.rc", kSettingsCacheName)) {
      if (!parse_config_file()) return 0;
      changed = true;
    }
  }
  // An emptied password makes the next test prompt for a new one. Mode 1 keeps the stored password
  // and has the user type it again to compare.
  if (forget_password || g_settings.password_mode > 1) {
    std::memset(g_settings.pop_password, 0, sizeof g_settings.pop_password);
  }
  // The extra zero byte keeps a password of full length terminated for the strcmp below.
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
    // Only a full rebuild is announced; a refresh from one newer file or a new password is saved
    // silently.
    if (rebuilt) {
      put_crlf();
      put_text(make_rc_path(kSettingsCacheName) +
                   (cache != SettingsCacheState::kMissing ? " updated" : " created"),
               1);
    }
  }
  return 1;
}

int load_settings(int forget_password) {
  if (!take_settings(forget_password)) return 0;
  // A build with settings files of its own takes them here, between the
  // settings cache and the indexes.
  if (build_variant().load_build_settings != nullptr && !build_variant().load_build_settings()) {
    return 0;
  }
  // The signature index is not tried when the address index fails.
  if (!rebuild_address_index() || !rebuild_signature_index()) return 0;
  return 1;
}

}  // namespace korvan
