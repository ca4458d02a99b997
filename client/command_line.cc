#include "client/command_line.h"

#include <string.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "client/build_variant.h"
#include "transport/transport.h"

namespace korvan {

namespace {

// The POP3 PASS command and the password-change service's "pass" and
// "newpass" send a password as their argument.
bool carries_secret(const char* command) {
  return strcasecmp(command, "PASS") == 0 || strcasecmp(command, "NEWPASS") == 0;
}

}  // namespace

CommandSend send_command_line(const char* command, const char* argument, char* line) {
  const bool has_argument = argument != nullptr && argument[0] != '\0';
  // A line end inside would make it two commands.
  if (std::strpbrk(command, "\r\n") != nullptr ||
      (has_argument && std::strpbrk(argument, "\r\n") != nullptr)) {
    return CommandSend::kRefused;
  }
  const int length = has_argument
                         ? std::snprintf(line, kTransportLineBuffer, "%s %s\n", command, argument)
                         : std::snprintf(line, kTransportLineBuffer, "%s\n", command);
  if (length < 0 || size_t(length) >= kTransportLineBuffer) {
    explicit_bzero(line, kTransportLineBuffer);
    return CommandSend::kRefused;
  }
  if (carries_secret(command) && build_variant().mark_secret_line != nullptr) {
    build_variant().mark_secret_line();
  }
  const int sent = transport_send_text(line);
  explicit_bzero(line, size_t(length));
  if (sent == 0) return CommandSend::kFailed;
  if (line_echoes()) {
    const bool echoed = drop_echo_lines(line, 1);
    // The echo of a password line is no reply: it is not kept either.
    if (carries_secret(command)) explicit_bzero(line, kTransportLineBuffer);
    if (!echoed) return CommandSend::kFailed;
  }
  return CommandSend::kSent;
}

bool line_echoes() {
  const BuildVariant& table = build_variant();
  return table.line_echoes != nullptr && table.line_echoes();
}

bool drop_echo_lines(char* line, int count) {
  for (int i = 0; i < count; ++i) {
    if (transport_read_line(line) <= 0 || !transport_skip_rest_of_line()) return false;
  }
  return true;
}

}  // namespace korvan
