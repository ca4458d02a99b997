// Routines shared by the socket transports (packet driver, PC/TCP,
// InetBIOS) and the test fake: the reason printed for a failed wait and the
// LF -> CR LF sender staging. transport_read_line lives in line_reader.cc.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace korvan {

// The wait status words of the kits: the peer closed, or nothing came in time.
inline constexpr int kStatusClosed = 1;
inline constexpr int kStatusTimedOut = -1;

// The sender's staging area: 509 bytes of text and a terminating zero.
inline constexpr size_t kStagingArea = 510;

// The socket builds' receive buffer: larger than the kits' 1500-byte
// chunk, so a whole reply of a few KB comes in one read instead of several.
inline constexpr int kReceiveBuffer = 16384;

// Prints the reason of a failed wait followed by CR LF: -1 "Time out
// occurred.", 1 "Host closed connection."; any other status prints nothing.
void report_transport_status(int status);

// Hands one staged piece to the transport's writer; returns the count it
// sent, 0 when the connection broke.
using StagedWriter = std::function<int(const char* bytes, int length)>;

// Stages `text` with every LF as `line_end` (CR LF unless given; it may be
// empty) and every other byte unchanged, and hands it to `write` in pieces
// of at most kStagingArea - 1 bytes, in order. A line end made from an LF is
// never split between two pieces. Returns the count of bytes sent; 0 when a
// write failed (the pieces after it are not sent) or nothing was staged.
int send_staged(std::string_view text, const StagedWriter& write,
                std::string_view line_end = "\r\n");

}  // namespace korvan

namespace korvan {

// Forgets what transport_read_line holds over from the last connection (the
// kept byte of an over-long line). Every transport_open calls it.
void transport_line_reset();

}  // namespace korvan
