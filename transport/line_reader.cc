// transport_read_line of the socket builds, over the build's own
// transport_get_byte.
#include "client/console_io.h"
#include "client/message_ids.h"
#include "transport/line_piece.h"
#include "transport/transport.h"
#include "transport/transport_shared.h"

namespace korvan {

namespace {

LinePieceReader reader;

int next_byte(void*) { return transport_get_byte(); }

}  // namespace

// Without this between connections, a byte held back from an over-long line would open the next
// connection's first line.
void transport_line_reset() { reader.reset(); }

int transport_line_continues() { return reader.continues() ? 1 : 0; }

int transport_read_line(char* buffer) {
  bool over_long = false;
  const int n =
      reader.read(buffer, {kTransportLineLimit, false}, next_byte, nullptr, nullptr, &over_long);
  // Set for each piece cut at the limit, so 2500 bytes and CR LF show the message twice; 999 bytes
  // and CR LF show it too, though no piece follows.
  if (over_long) {
    put_crlf();
    put_message_format(msg::kLineTooLong, 1, {kTransportLineLimit});
  }
  return n;
}

}  // namespace korvan
