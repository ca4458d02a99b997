// The PC/TCP build's transport over the PC/TCP library. These are the
// build's five transport operations (transport/transport.h) under their own
// names; transport_read_line is the shared one.
#pragma once

#include <cstdint>

namespace korvan {

// 1 connected; 0 failed: message 109 ("PC/TCP") without the kernel, 152 for
// a name that cannot be resolved, 110 without a socket, "connect error"
// (perror) when the connection is refused or times out.
int pctcp_transport_open(const char* host, uint32_t address, uint16_t port);
// Always 1; "close error" (perror) when the close fails.
int pctcp_transport_close();
// The next byte, or -1: "receive error" (perror) on a failure or time-out,
// nothing when the peer closed the connection.
int pctcp_transport_get_byte();
// The count sent (every LF as CR LF), or 0 with "send error" (perror).
int pctcp_transport_send_text(const char* text);

}  // namespace korvan
