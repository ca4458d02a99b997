// One POP3 command and its status line. The modem build has its own.
#include <cstdio>
#include <cstring>

#include "client/console_io.h"
#include "client/mail_check.h"
#include "client/message_ids.h"
#include "transport/transport.h"

namespace korvan {
namespace {}  // namespace

int pop_command(const char* command, const char* argument, char* line) {
  const bool has_argument = argument != nullptr && argument[0] != '\0';
  if (has_argument && std::strpbrk(argument, "\r\n") != nullptr) {
    put_message_format(msg::kCommandFailed, 1, {command});
    return 0;
  }
  const int length = has_argument
                         ? std::snprintf(line, kTransportLineBuffer, "%s %s\n", command, argument)
                         : std::snprintf(line, kTransportLineBuffer, "%s\n", command);
  if (length < 0 || length >= static_cast<int>(kTransportLineBuffer)) {
    put_message_format(msg::kCommandFailed, 1, {command});
    return 0;
  }
  const int sent = transport_send_text(line);
  // The buffer may hold the password: it is not left lying about.
  std::memset(line, 0, static_cast<size_t>(length));
  if (sent == 0) return 0;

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
