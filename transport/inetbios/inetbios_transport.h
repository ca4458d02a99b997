// The InetBIOS build's transport over the calling layer. These are the
// build's five transport operations (transport/transport.h) under their own
// names; transport_read_line is the shared one.
#pragma once

#include <cstdint>

namespace korvan {

// 1 connected; 0 failed: message 109 ("InetBIOS") when the interface is not
// found, 152 for a name that cannot be resolved (or without a name
// module), 110 and the "ib_open" report when no endpoint opens, the
// "ib_call" report when the call fails (the endpoint is closed again).
int ib_transport_open(const char* host, uint32_t address, uint16_t port);
// Hangs up and closes the endpoint; always 1.
int ib_transport_close();
// The next byte, or -1: the "ib_recv" report on a failure or time-out,
// nothing when the peer closed the connection.
int ib_transport_get_byte();
// The count sent (every LF as CR LF), or 0 with the "ib_send" report.
int ib_transport_send_text(const char* text);

}  // namespace korvan
