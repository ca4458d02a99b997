// transport_read_line of the socket builds, over the build's own
// transport_get_byte.
#include "client/console_io.h"
#include "client/message_ids.h"
#include "transport/transport.h"
#include "transport/transport_shared.h"

namespace korvan {

namespace {

// The 1001st byte of an over-long line, kept for the next call so the line
// is never cut short; -1 when none is held.
int held_byte = -1;
bool line_continues = false;

}  // namespace

void transport_line_reset() {
  held_byte = -1;
  line_continues = false;
}

int transport_line_continues() { return line_continues ? 1 : 0; }

int transport_read_line(char* buffer) {
  line_continues = false;
  for (int n = 0;; ++n) {
    int b = held_byte;
    held_byte = -1;
    if (b < 0) b = transport_get_byte();
    if (b < 0) return 0;
    buffer[n] = static_cast<char>(b);
    if (n == kTransportLineLimit) {
      // A CR LF split at the limit ends the line: the LF is dropped. Any
      // other byte starts the next piece of the line.
      if (!(b == '\n' && buffer[n - 1] == '\r')) {
        held_byte = b;
        line_continues = true;
      }
      buffer[n] = '\0';
      put_crlf();
      put_message_format(msg::kLineTooLong, 1, {kTransportLineLimit});
      return kTransportLineLimit;
    }
    if (b == '\n') {
      if (n > 0 && buffer[n - 1] == '\r') {
        buffer[n + 1] = '\0';
        return n + 1;
      }
      // A bare LF still hands out CR LF.
      buffer[n] = '\r';
      buffer[n + 1] = '\n';
      buffer[n + 2] = '\0';
      return n + 2;
    }
  }
}

}  // namespace korvan
