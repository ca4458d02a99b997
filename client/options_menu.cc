/*
 * Shows the options screen in a loop: each pass works out which keys are on offer, prints the
 * title and the help, waits for one key and runs its submenu, until ESC returns to the caller. Two
 * flags, for the user menu and the password change, decide both the help and the accepted keys, so
 * the two agree. They are read anew on each pass, so a change made in a submenu shows on the next
 * display.
 */
#include "client/options_menu.h"

#include <cstdint>
#include <string>

#include "client/child_programs.h"
#include "client/config_rc.h"
#include "client/console_io.h"
#include "client/decode_menu.h"
#include "client/file_routines.h"
#include "client/folder_maintenance.h"
#include "client/folder_ops.h"
#include "client/folder_search.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_list.h"
#include "client/message_table.h"
#include "client/password.h"
#include "client/password_change.h"
#include "client/password_prompt.h"
#include "client/reading_menus.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/settings_file_menu.h"
#include "client/signatures.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "client/text_fields.h"
#include "client/utility_menu.h"
#include "platform/console/console.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

// Outside voice mode the user menu and password keys share one line, which the password text ends;
// without that text put_crlf ends it. In voice mode each text ends its own line.
void show_main_help(bool user_menu, bool password) {
  put_message(msg::kOptionsKeys1, 1);
  put_message(msg::kOptionsKeys2, 1);
  if (user_menu) put_message(msg::kUserMenuKey, g_voice_mode ? 1 : 0);
  if (password) {
    put_message(msg::kPasswordChangeKey, 1);
  } else if (user_menu && !g_voice_mode) {
    put_crlf();
  }
}

}  // namespace

void options_menu() {
  for (;;) {
    // A missing or empty file has size 0, and then the key is not offered.
    const bool user_menu = file_size(make_rc_path(kUtilityName)) != 0;
    const bool password = option1(kOfferPasswordChange);
    std::string keys = "eftsrd";
    keys += char(kEscKey);
    if (user_menu) keys += 'u';
    if (password) keys += 'p';
    // Outside voice mode the help is already on the screen, so '?' is not needed.
    if (g_voice_mode) keys += '?';

    put_crlf();
    put_message(msg::kOptionsTitle, 1);
    if (!g_voice_mode) {
      put_crlf();
      show_main_help(user_menu, password);
    }
    put_message(msg::kKeyPrompt, 0);
    // The switch does not test the flags again: this key list is what keeps 'u' and 'p' out when
    // they are not offered.
    const uint8_t key = wait_for_key(keys.c_str());
    put_crlf();
    switch (key) {
      case 'e':
        edit_settings_file_menu();
        break;
      case 'f':
        folder_maintenance_menu();
        break;
      case 't':
        empty_trash();
        break;
      case 's':
        search_folders();
        break;
      case 'r':
        decode_attachment_menu();
        break;
      case 'd':
        // The command interpreter alone: an interactive shell until the user
        // leaves it.
        put_crlf();
        put_message(msg::kShellStarts, 1);
        run_command_line(message(msg::kShell));
        put_crlf();
        put_message(msg::kShellEnded, 1);
        break;
      case 'u':
        utility_menu();
        break;
      case 'p':
        // Any result other than 1 is reported as an unchanged password.
        put_message(change_password() == 1 ? msg::kPasswordChanged : msg::kPasswordUnchanged, 1);
        break;
      case '?':
        show_main_help(user_menu, password);
        break;
      case kEscKey:
        return;
      default:
        break;
    }
  }
}

}  // namespace korvan
