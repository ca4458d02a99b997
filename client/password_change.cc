#include "client/password_change.h"

#include <string.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/command_line.h"
#include "client/connection_failure.h"
#include "client/console_io.h"
#include "client/message_ids.h"
#include "client/password.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/settings_cache.h"
#include "transport/transport.h"

namespace korvan {
namespace {

constexpr char kAccepted[] = "200";
constexpr size_t kAcceptedLength = 3;
constexpr char kProgressMark = '.';

// A typed password and its NUL.
constexpr size_t kTypedSize = kPasswordLength + 1;

bool g_session_open = false;

bool is_accepted(const char* line) { return std::strncmp(line, kAccepted, kAcceptedLength) == 0; }

// Reads one reply line into `line`. Only the first piece of an over-long
// line is kept: the rest is read and dropped, so it can never pass for the
// next reply. False when a read failed.
bool read_reply(char* line) {
  if (transport_read_line(line) <= 0) return false;
  char rest[kTransportLineBuffer];
  while (transport_line_continues()) {
    if (transport_read_line(rest) <= 0) return false;
  }
  return true;
}

// The server's line as the user sees it: without its line end, and with
// every control byte shown as '?', so a reply cannot drive the terminal.
void show_reply(const char* line) { put_outside_text(line, 1); }

// Hidden input of at most 16 characters. False for ESC.
bool read_hidden(int prompt, char* buf) {
  put_message(prompt, 0);
  return input_line(buf, int(kPasswordLength), kInputHidden) != command_code::kEsc;
}

// The buffers that held a password are cleared before they go out of
// scope, so no copy outlives the change.
struct Secrets {
  char stored[sizeof(SettingsRecord::pop_password)] = {};
  char current[kTypedSize] = {};
  char first[kTypedSize] = {};
  char second[kTypedSize] = {};
  char line[kTransportLineBuffer] = {};
  ~Secrets() {
    explicit_bzero(stored, sizeof stored);
    explicit_bzero(current, sizeof current);
    explicit_bzero(first, sizeof first);
    explicit_bzero(second, sizeof second);
    explicit_bzero(line, sizeof line);
  }
};

// Asks until the two answers agree. False for ESC at either question.
bool ask_new_password(Secrets& s) {
  for (;;) {
    if (!read_hidden(msg::kNewPasswordPrompt, s.first)) return false;
    if (!read_hidden(msg::kNewPasswordAgainPrompt, s.second)) return false;
    if (std::strcmp(s.first, s.second) == 0) return true;
    put_message(msg::kPasswordsDiffer, 1);
    put_crlf();
  }
}

// The dialogue after the greeting. False when a command failed (the
// connection is then closed).
bool run_dialogue(Secrets& s) {
  const char* login =
      g_settings.pop_login_name[0] != '\0' ? g_settings.pop_login_name : g_settings.user_name;
  if (!passwd_command("user", login, s.line)) return false;
  put_char(kProgressMark);
  if (!passwd_command("pass", s.stored, s.line)) return false;
  put_char(kProgressMark);
  if (!passwd_command("newpass", s.first, s.line)) return false;
  // The server has the new password now; a refused quit changes nothing.
  if (option2(kPasswdSendQuit)) passwd_command("quit", "", s.line);
  return true;
}

}  // namespace

int passwd_open_session() {
  const int r = transport_open(g_settings.mail_server_host, g_settings.mail_server_addr,
                               g_settings.passwd_port);
  if (r == 1) {
    g_session_open = true;
    char line[kTransportLineBuffer];
    // Lines before the greeting are passed over.
    for (;;) {
      if (!read_reply(line)) {
        passwd_close_session();
        return 0;
      }
      if (is_accepted(line)) return 1;
    }
  }
  // The password change shows no failure message of its own.
  end_failed_connection(r, 0, g_settings.mail_server_host);
  return 0;
}

void passwd_close_session() {
  if (!g_session_open) return;
  transport_close();
  g_session_open = false;
}

int passwd_command(const char* command, const char* argument, char* line) {
  if (send_command_line(command, argument, line) != CommandSend::kSent || !read_reply(line)) {
    passwd_close_session();
    return 0;
  }
  if (!is_accepted(line)) {
    show_reply(line);
    passwd_close_session();
    return 0;
  }
  return 1;
}

int change_password() {
  if (g_no_network_mode) {
    put_message(msg::kNoNetworkMode, 1);
    return 0;
  }
  Secrets s;
  std::memcpy(s.stored, g_settings.pop_password, sizeof s.stored);
  s.stored[sizeof s.stored - 1] = '\0';
  if (!read_hidden(msg::kCurrentPasswordPrompt, s.current)) return 0;
  if (std::strcmp(s.current, s.stored) != 0) {
    put_message(msg::kFailedGivingUp, 1);
    return 0;
  }
  if (!ask_new_password(s)) return 0;

  if (passwd_open_session() == 0) return 0;
  put_char(kProgressMark);
  if (!run_dialogue(s)) return 0;
  put_crlf();
  passwd_close_session();

  std::memset(g_settings.pop_password, 0, sizeof g_settings.pop_password);
  std::memcpy(g_settings.pop_password, s.first, std::strlen(s.first));
  // Modes 0 and 1 keep the password in the cache; the others only in memory.
  if (g_settings.password_mode <= 1 && write_settings_cache() == 0) {
    // The server already has the new password: the next start would log in
    // with the old cached one, so the user must hear of it.
    put_message(msg::kCacheNotWritten, 1);
  }
  return 1;
}

}  // namespace korvan
