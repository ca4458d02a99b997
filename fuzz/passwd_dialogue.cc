// Covers: client/password_change.cc
// A password change against a password service that answers with the
// input; the user types the current password and the new one twice. The
// first input byte picks the password mode (so whether the cache is
// rewritten). The password changes only when the service took the new
// one, and otherwise stays as it was.
#include <cstring>
#include <string>

#include "client/password_change.h"
#include "client/settings.h"
#include "fuzz/fuzz_support.h"
#include "transport/fake/fake_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  home.restore_globals();
  fuzz::Input in(data, size);
  g_settings.password_mode = in.byte() % 4;
  std::strcpy(g_settings.mail_server_host, "pop.example.jp");
  std::strcpy(g_settings.user_name, "taro");
  std::strcpy(g_settings.pop_password, "oldpw");
  g_settings.passwd_port = 106;
  home.console().set_keys("oldpw\rnewpw\rnewpw\r");
  fake_transport::reset();
  fake_transport::server_sends(in.rest());
  const int changed = change_password();
  bool sent_new = false;
  for (const std::string& line : fake_transport::sent_lines()) {
    if (line == "newpass newpw\r\n") sent_new = true;
  }
  const char* expected = changed == 1 ? "newpw" : "oldpw";
  if (std::strcmp(g_settings.pop_password, expected) != 0) __builtin_trap();
  if (changed == 1 && !sent_new) __builtin_trap();
  return 0;
}
