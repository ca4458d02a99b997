// The WATTCP TCP/IP kit's calls, over POSIX sockets: IPv4 only, one wait
// time-out (SOCKDELAY, in seconds) for every wait, and no signal from a
// send to a broken connection. Addresses are in kit order: the first octet
// of the dotted form is the most significant byte.
#pragma once

#include <cstdint>
#include <functional>

namespace wattcp {

inline constexpr int kDefaultSockDelay = 30;

// One connection. A record is reused: tcp_open ends whatever it held.
// NOLINTNEXTLINE(readability-identifier-naming): the network kit's own name
struct tcp_Socket {
  int fd = -1;
  bool closing = false;  // sock_close has shut the sending side
};

// Starts the kit: reads SOCKDELAY from the configuration file named by the
// environment variable WATTCP_CFG (NAME=value lines; a missing file, line
// or bad value leaves 30). Never fails here.
void sock_init();
// The wait time-out in seconds, as configured (or as a test set it).
int sock_delay();

// The address of `name` in kit order; a dotted address is itself; 0 when
// the name cannot be resolved (the system resolver's own time-out).
uint32_t resolve(const char* name);

// Starts a connection to `address`:`port` (local port and handler unused).
// Nonzero when the attempt has started; 0 when it cannot be started.
int tcp_open(tcp_Socket* s, uint16_t local_port, uint32_t address, uint16_t port, void* handler);
// Mode 0: bytes pass unchanged (the only mode).
void sock_mode(tcp_Socket* s, uint16_t mode);
// Nonzero while the connection lives; 0 once it was reset or failed (the
// record is then ended). A peer that only closed its side still lives.
int tcp_tick(tcp_Socket* s);

using WaitCallback = int (*)();
// Waits up to `seconds` for the connection to be established: 0 once it
// is; otherwise nonzero with *status -1 (refused, failed or not in time;
// the record is then ended).
// NOLINTNEXTLINE(readability-identifier-naming): the network kit's own name
int _ip_delay0(tcp_Socket* s, int seconds, WaitCallback callback, int* status);
// Waits up to `seconds` for received data: 0 when data is ready; otherwise
// nonzero with *status 1 (the peer closed or reset the connection) or -1
// (nothing came in time).
// NOLINTNEXTLINE(readability-identifier-naming): the network kit's own name
int _ip_delay1(tcp_Socket* s, int seconds, WaitCallback callback, int* status);
// Waits up to `seconds` for a connection that sock_close began to end,
// dropping what still arrives, then ends the record. Returns 0 once closed,
// nonzero (status -1) when the time ran out; the record is ended either way.
// NOLINTNEXTLINE(readability-identifier-naming): the network kit's own name
int _ip_delay2(tcp_Socket* s, int seconds, WaitCallback callback, int* status);

// Copies up to `length` received bytes; their count, 0 when the peer
// closed or nothing is there.
int sock_fastread(tcp_Socket* s, uint8_t* buffer, int length);
// Sends all `length` bytes, waiting as needed (each wait at most
// SOCKDELAY seconds); `length` on success, 0 when the connection broke or
// stalled.
int sock_write(tcp_Socket* s, const uint8_t* buffer, int length);
// Starts closing the connection (the sending side is shut).
void sock_close(tcp_Socket* s);

// Nanoseconds of a monotonic clock, for timing waits.
int64_t monotonic_ns();
// The brief poll before a wait: tries sock_fastread, yielding the processor
// between tries, until bytes come or `budget_ns` have passed since
// `start_ns`. The count read; 0 when nothing came in that time.
int sock_fastread_polling(tcp_Socket* s, uint8_t* buffer, int length, int64_t start_ns,
                          int64_t budget_ns);

// Test seams.
namespace testing {
// Replaces the wait time-out (seconds, 1..32767); 0 goes back to the
// configured value.
void set_sock_delay(int seconds);
// Replaces the system's name lookup (a dotted address is still taken as
// itself first); an empty function restores the system's.
void set_resolver(std::function<uint32_t(const char*)> resolver);
// How often sock_init and tcp_open were called in this process.
int sock_init_calls();
int tcp_open_calls();
}  // namespace testing

}  // namespace wattcp
