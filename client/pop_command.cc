// One POP3 command and its status line.
#include "client/command_line.h"
#include "client/console_io.h"
#include "client/mail_check.h"
#include "client/message_ids.h"
#include "transport/transport.h"

namespace korvan {
namespace {}  // namespace

int pop_command(const char* command, const char* argument, char* line) {
  const CommandSend sent = send_command_line(command, argument, line);
  if (sent == CommandSend::kRefused) {
    put_message_format(msg::kCommandFailed, 1, {command});
    return 0;
  }
  if (sent == CommandSend::kFailed) return 0;

  bool line_start = true;
  for (;;) {
    if (transport_read_line(line) <= 0) return 0;
    const bool status = line_start && (line[0] == '+' || line[0] == '-');
    line_start = !transport_line_continues();
    if (!status) continue;
    // The status line's own text is its first piece; the rest is dropped.
    if (!transport_skip_rest_of_line()) return 0;
    if (line[0] == '+') return 1;
    put_outside_text(line, 1);
    put_message_format(msg::kCommandFailed, 1, {command});
    return 0;
  }
}

}  // namespace korvan
