// Covers: client/smtp_session.cc
// The SMTP reply reader against a server that answers with the input: the
// greeting and HELO of a session, one envelope and DATA, then QUIT. A
// command counts as accepted only on a final reply line of its code.
#include <cstring>
#include <string>

#include "client/settings.h"
#include "client/smtp_session.h"
#include "fuzz/fuzz_support.h"
#include "transport/fake/fake_transport.h"
#include "transport/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  home.restore_globals();
  std::strcpy(g_settings.mail_server_host, "smtp.example.jp");
  g_settings.smtp_port = 25;
  fake_transport::reset();
  fake_transport::server_sends({reinterpret_cast<const char*>(data), size});
  if (smtp_open_session() == 1) {
    struct Step {
      const char* command;
      const char* code;
    };
    for (const Step& step : {Step{"MAIL FROM:<taro@example.jp>", "250"},
                             Step{"RCPT TO:<hanako@example.jp>", "250"}, Step{"DATA", "354"},
                             Step{".", "250"}, Step{"NOOP", ""}}) {
      char reply[kTransportLineBuffer];
      if (smtp_command(step.command, step.code, reply) != 1) break;
      if (!is_final_reply_line(reply) || !reply_code_matches(step.code, reply)) __builtin_trap();
    }
    smtp_close_session();
  }
  return 0;
}
