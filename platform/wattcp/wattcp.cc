/*
 * Maps the kit's calls onto sockets whose waits go through poll with a deadline. A connection runs
 * from tcp_open through _ip_delay0, which waits for the handshake, to sock_write and the read
 * calls, then sock_close and _ip_delay2. The tcp_Socket record carries the state between them: fd
 * is -1 when there is no connection, and closing blocks further writes. The time-out, the resolver
 * override and the call counters are plain process-wide variables without locking.
 */
#include "platform/wattcp/wattcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/net/socket_calls.h"

namespace wattcp {
namespace {

constexpr int kMaxSockDelay = 32767;

int configured_delay = kDefaultSockDelay;
int delay_override = 0;
std::function<uint32_t(const char*)> resolver_override;
int init_calls = 0;
int open_calls = 0;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The file is read in binary mode, so a line ending in CR LF still carries its CR here.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Folds ASCII letters in `a` only, so `b` has to be given in upper case.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 'a' + 'A') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// SOCKDELAY from the configuration file; every other setting there is the
// kit's own business on a real network and has no meaning here.
int read_configured_delay() {
  const char* path = std::getenv("WATTCP_CFG");
  if (path == nullptr || *path == '\0') return kDefaultSockDelay;
  std::ifstream in(path, std::ios::binary);
  int delay = kDefaultSockDelay;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = trim(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (!same_name(trim(text.substr(0, equals)), "SOCKDELAY")) continue;
    const std::string_view value = trim(text.substr(equals + 1));
    // The whole value must be a number in range: "sockdelay = 45" gives 45, while "45s" stops
    // short of the end and 0 is too small, so both leave the delay as it was. With several good
    // lines the last one wins.
    int seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec == std::errc() && end == value.data() + value.size() && seconds >= 1 &&
        seconds <= kMaxSockDelay) {
      delay = seconds;
    }
  }
  return delay;
}

using net::Deadline;

void end_record(tcp_Socket* s) {
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  s->closing = false;
}

// Reading SO_ERROR also clears it, so a pending error is reported once and the caller has to act
// on it.
int socket_error(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

uint32_t system_lookup(const char* name) {
  uint8_t octets[4];
  if (!net::lookup_ipv4(name, octets)) return 0;
  return uint32_t(octets[0]) << 24 | uint32_t(octets[1]) << 16 | uint32_t(octets[2]) << 8 |
         octets[3];
}

}  // namespace

void sock_init() {
  ++init_calls;
  configured_delay = read_configured_delay();
}

int sock_delay() { return delay_override != 0 ? delay_override : configured_delay; }

uint32_t resolve(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  in_addr dotted{};
  if (inet_pton(AF_INET, name, &dotted) == 1) return ntohl(dotted.s_addr);
  return resolver_override ? resolver_override(name) : system_lookup(name);
}

int tcp_open(tcp_Socket* s, uint16_t /*local_port*/, uint32_t address, uint16_t port,
             void* /*handler*/) {
  // Counted before anything can fail, so attempts that return 0 are included.
  ++open_calls;
  // Closes whatever descriptor the record holds, so a new record must start with fd at -1.
  end_record(s);
  const int fd = net::open_stream();
  if (fd < 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (r != 0 && errno == EINTR);
  // A refusal shows later, in the wait; only an attempt that cannot start
  // at all (no route, no such local address) fails here.
  if (r != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return 0;
  }
  s->fd = fd;
  return 1;
}

void sock_mode(tcp_Socket* /*s*/, uint16_t /*mode*/) {}

int tcp_tick(tcp_Socket* s) {
  if (s->fd < 0) return 0;
  // With a time-out of 0 this only samples the state. A peer that merely shut its sending side
  // shows as POLLIN, not POLLHUP, so the connection still counts as alive.
  pollfd p{s->fd, POLLIN | POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  const bool broken = (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0);
  if (broken || socket_error(s->fd) != 0) {
    end_record(s);
    return 0;
  }
  return 1;
}

int _ip_delay0(tcp_Socket* s, int seconds, WaitCallback /*callback*/, int* status) {
  *status = 0;
  if (s->fd >= 0) {
    const int revents = Deadline(seconds).poll_for(s->fd, POLLOUT);
    // A failed handshake can make the socket writable too, so POLLOUT alone proves nothing; the
    // pending error tells the two apart.
    if (revents > 0 && socket_error(s->fd) == 0 && (revents & POLLOUT) != 0) return 0;
  }
  end_record(s);
  *status = -1;
  return 1;
}

int _ip_delay1(tcp_Socket* s, int seconds, WaitCallback /*callback*/, int* status) {
  *status = 0;
  if (s->fd < 0) {
    *status = 1;
    return 1;
  }
  // Built once outside the loop, so retries share one time limit instead of starting it afresh.
  const Deadline deadline(seconds);
  for (;;) {
    const int revents = deadline.poll_for(s->fd, POLLIN);
    if (revents == 0) {
      *status = -1;
      return 1;
    }
    if (revents < 0) {
      *status = 1;
      return 1;
    }
    uint8_t byte;
    // POLLIN is raised for data and for end of stream alike. Peeking at one byte tells them apart
    // and leaves that byte for sock_fastread.
    const ssize_t n = ::recv(s->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return 0;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // recv gave 0 (the peer closed) or a hard error such as a reset.
    *status = 1;
    return 1;
  }
}

int _ip_delay2(tcp_Socket* s, int seconds, WaitCallback /*callback*/, int* status) {
  *status = 0;
  if (s->fd < 0) return 0;
  const Deadline deadline(seconds);
  int result = 1;
  for (;;) {
    const int revents = deadline.poll_for(s->fd, POLLIN);
    if (revents <= 0) break;
    uint8_t drain[512];
    const ssize_t n = ::recv(s->fd, drain, sizeof drain, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // Reached on end of stream and on a hard error such as a reset: either way the connection is
    // over, which counts as closed.
    result = 0;
    break;
  }
  end_record(s);
  if (result != 0) *status = -1;
  return result;
}

int sock_fastread(tcp_Socket* s, uint8_t* buffer, int length) {
  if (s->fd < 0 || length <= 0) return 0;
  ssize_t n;
  do {
    n = ::recv(s->fd, buffer, size_t(length), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // End of stream, an error and an empty queue all become 0; _ip_delay1 is the call that
  // distinguishes them.
  return n > 0 ? int(n) : 0;
}

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int sock_fastread_polling(tcp_Socket* s, uint8_t* buffer, int length, int64_t start_ns,
                          int64_t budget_ns) {
  // The first try comes before the clock is checked, so data already waiting is returned even when
  // the budget is used up.
  do {
    const int count = sock_fastread(s, buffer, length);
    if (count > 0) return count;
    sched_yield();
  } while (monotonic_ns() - start_ns < budget_ns);
  return 0;
}

// Returns 0 even if part of the data went out, so a caller cannot tell how much the peer received.
// Each stall gets a fresh deadline: with a delay of 30, a peer that takes a little every 20
// seconds never times out, however long the whole send lasts.
int sock_write(tcp_Socket* s, const uint8_t* buffer, int length) {
  if (s->fd < 0 || length <= 0 || s->closing) return 0;
  int sent = 0;
  while (sent < length) {
    const ssize_t n =
        ::send(s->fd, buffer + sent, size_t(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += int(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer is not taking data: wait for room, at most SOCKDELAY each time.
      const int revents = Deadline(sock_delay()).poll_for(s->fd, POLLOUT);
      if (revents > 0 && (revents & POLLOUT) != 0 && (revents & POLLERR) == 0) continue;
    }
    return 0;
  }
  return length;
}

// Shuts only the sending side and keeps the descriptor open, so the peer's remaining data can
// still be read until _ip_delay2 ends the record. A second call does nothing.
void sock_close(tcp_Socket* s) {
  if (s->fd < 0 || s->closing) return;
  ::shutdown(s->fd, SHUT_WR);
  s->closing = true;
}

namespace testing {

void set_sock_delay(int seconds) {
  // An out-of-range value such as 40000 becomes 0, which sock_delay() takes as no override.
  delay_override = seconds >= 0 && seconds <= kMaxSockDelay ? seconds : 0;
}

void set_resolver(std::function<uint32_t(const char*)> resolver) {
  resolver_override = std::move(resolver);
}

int sock_init_calls() { return init_calls; }
int tcp_open_calls() { return open_calls; }

}  // namespace testing
}  // namespace wattcp
