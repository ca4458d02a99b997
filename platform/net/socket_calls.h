// Blocking TCP calls over POSIX sockets for the emulated resident network
// kernels (PC/TCP, InetBIOS): IPv4 only, every connect, receive and send
// bounded by one wait time-out, and no signal from a send to a broken
// connection. Failures return -1 with errno set (ETIMEDOUT when the wait
// ran out), as the kernels' libraries report them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace net {

inline constexpr int kDefaultNetWait = 30;
inline constexpr int kMaxNetWait = 32767;

// A wait bounded by a deadline on the monotonic clock, so a signal that
// interrupts poll() never stretches it.
class Deadline {
 public:
  explicit Deadline(int seconds);
  // Polls `fd` for `events` until they come or the deadline passes: the
  // revents, 0 on time-out, -1 on a poll error.
  int poll_for(int fd, short events) const;

 private:
  int64_t end_ms_;
};

// The wait time-out in seconds: KORVAN_NET_WAIT (a whole number 1..32767),
// else 30; a test override wins. Read at every wait.
int net_wait_seconds();

// The first IPv4 address of `name` from the system resolver (hosts file
// order, no address-configuration filter; a dotted address is itself), the
// first octet in out[0]. False when the name cannot be resolved, is empty,
// or is longer than a host name can be (253 bytes, labels of 63).
bool lookup_ipv4(const char* name, uint8_t out[4]);

// A new TCP socket with TCP_NODELAY set (the dialogues are lock-step);
// -1 with errno on failure.
int open_stream();
// Connects `fd` to address (first octet in address[0]) and `port` (host
// order), waiting at most net_wait_seconds(): 0, or -1 with errno
// (ECONNREFUSED, ETIMEDOUT, ...).
int connect_stream(int fd, const uint8_t address[4], uint16_t port);
// Receives up to `length` bytes, waiting at most net_wait_seconds() for the
// first: the count, 0 only when the peer closed the connection in order,
// -1 with errno (ECONNRESET, ETIMEDOUT, ...). A timed-out receive leaves the
// connection as it was.
long receive_some(int fd, uint8_t* buffer, size_t length);
// Sends all `length` bytes, each wait for room at most net_wait_seconds():
// `length`, or -1 with errno (EPIPE, ECONNRESET, ETIMEDOUT, ...); bytes
// sent before a failure are gone to the peer.
long send_all(int fd, const uint8_t* buffer, size_t length);
// Binds `fd` to `port` (host order) on every local address: 0, or -1
// with errno (EADDRINUSE, ...).
int bind_local_port(int fd, uint16_t port);
// Ends both directions of the connection (the descriptor stays open): 0,
// or -1 with errno.
int shutdown_stream(int fd);
// Bytes received and not yet read, -1 with errno.
long bytes_waiting(int fd);
// Closes `fd`: 0, or -1 with errno.
int close_stream(int fd);

namespace testing {
// Replaces the wait time-out (seconds, 1..32767); 0 goes back to the
// environment's.
void set_net_wait(int seconds);
// Replaces the system's name lookup; an empty function restores it.
using Lookup = bool (*)(const char* name, uint8_t out[4]);
void set_lookup(Lookup lookup);
}  // namespace testing

}  // namespace net
