// The five transport operations through which the client reaches its
// servers. Each client program links exactly one implementation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvan {

// A line buffer for transport_read_line must hold at least this much.
inline constexpr size_t kTransportLineBuffer = 1002;
// The longest piece transport_read_line hands out of an over-long line.
inline constexpr int kTransportLineLimit = 1000;

// Opens the one connection to `host` (or to `address` when it is not 0:
// the first octet in the lowest byte) on `port`. 1 connected; 0 failed (the
// reason was printed); 2 only in the modem build: its dial script failed.
int transport_open(const char* host, uint32_t address, uint16_t port);
// Always 1.
int transport_close();
// The next received byte 0..255, or -1 (the reason was printed).
int transport_get_byte();
// One line ending in CR LF and a NUL; its length including the CR LF. 0 on
// failure. 1000 for the first piece of an over-long line (without CR LF);
// the rest of that line comes with the next call.
int transport_read_line(char* buffer);
// 1 when the last transport_read_line returned the first piece of an
// over-long line and the rest of that line comes with the next call; 0
// after a whole line (also after a 999-byte line ended by CR LF, whose LF
// is dropped) or a failure.
int transport_line_continues();
// Reads and drops the rest of an over-long line, so that none of it is ever
// taken for a line of its own. False when a read failed.
inline bool transport_skip_rest_of_line() {
  char rest[kTransportLineBuffer];
  while (transport_line_continues()) {
    if (transport_read_line(rest) <= 0) return false;
  }
  return true;
}
// Sends the text with every LF as CR LF. The count of bytes sent; 0 on failure.
int transport_send_text(const char* text);

}  // namespace korvan
