#include "platform/net/socket_calls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace net {
namespace {

int wait_override = 0;
testing::Lookup lookup_override = nullptr;

// How long a receive polls before it sleeps, and whether the next one does
// (see receive_some).
constexpr int64_t kPollingWaitNs = 200'000;
bool poll_next_wait = true;

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A name the resolver could ever find: at most 253 bytes, every label at
// most 63. Anything longer fails at once instead of going to a name server.
bool plausible_host_name(const char* name) {
  size_t length = 0, label = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (++length > 253) return false;
    label = *p == '.' ? 0 : label + 1;
    if (label > 63) return false;
  }
  return true;
}

int socket_error(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// Waits for `events` on `fd` within one net wait: 1 when they came, -1 with
// errno (ETIMEDOUT when the time ran out).
int await(int fd, short events) {
  const int revents = Deadline(net_wait_seconds()).poll_for(fd, events);
  if (revents > 0) return 1;
  errno = revents == 0 ? ETIMEDOUT : errno;
  return -1;
}

}  // namespace

Deadline::Deadline(int seconds)
    : end_ms_(now_ns() / 1000000 + int64_t(seconds < 0 ? 0 : seconds) * 1000) {}

int Deadline::poll_for(int fd, short events) const {
  for (;;) {
    const int64_t left = end_ms_ - now_ns() / 1000000;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, left > 0 ? int(left) : 0);
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int net_wait_seconds() {
  if (wait_override != 0) return wait_override;
  const char* text = std::getenv("KORVAN_NET_WAIT");
  if (text == nullptr) return kDefaultNetWait;
  const char* end = text + std::strlen(text);
  int seconds = 0;
  const auto [stop, ec] = std::from_chars(text, end, seconds);
  if (ec != std::errc() || stop != end || seconds < 1 || seconds > kMaxNetWait) {
    return kDefaultNetWait;
  }
  return seconds;
}

bool lookup_ipv4(const char* name, uint8_t out[4]) {
  if (name == nullptr || *name == '\0' || !plausible_host_name(name)) return false;
  if (lookup_override != nullptr) return lookup_override(name, out);
  // The host lookup of the C library keeps the hosts file's order (the
  // address-sorting of getaddrinfo would not) and takes a dotted address as
  // itself.
  hostent entry{};
  hostent* found = nullptr;
  std::vector<char> work(1024);
  int error = 0;
  for (;;) {
    const int r = gethostbyname2_r(name, AF_INET, &entry, work.data(), work.size(), &found, &error);
    if (r != ERANGE || work.size() >= (1u << 20)) break;
    work.resize(work.size() * 2);
  }
  if (found == nullptr || found->h_length != 4 || found->h_addr_list[0] == nullptr) return false;
  std::memcpy(out, found->h_addr_list[0], 4);
  return true;
}

int open_stream() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A command or a piece of message text must leave at once, not wait for
  // the peer's delayed acknowledgement.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int connect_stream(int fd, const uint8_t address[4], uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::memcpy(&to.sin_addr, address, 4);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return -1;
  if (await(fd, POLLOUT) < 0) return -1;
  const int error = socket_error(fd);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

long receive_some(int fd, uint8_t* buffer, size_t length) {
  // A server that answers within microseconds (on this machine or the
  // local network) is waited for by polling: going to sleep and being woken
  // again costs about as long as its answer takes. Whether the next receive
  // polls follows how long this one took, so a distant server is waited
  // for asleep from its first slow answer on.
  const int64_t start = now_ns();
  bool polling = poll_next_wait;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, length, MSG_DONTWAIT);
    if (n >= 0) {
      poll_next_wait = now_ns() - start <= kPollingWaitNs;
      return long(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (polling && now_ns() - start < kPollingWaitNs) {
      sched_yield();
      continue;
    }
    polling = false;
    if (await(fd, POLLIN) < 0) return -1;
  }
}

long send_all(int fd, const uint8_t* buffer, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    const ssize_t n = ::send(fd, buffer + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (await(fd, POLLOUT) < 0) return -1;
      continue;
    }
    if (n == 0) errno = EPIPE;
    return -1;
  }
  return long(length);
}

int bind_local_port(int fd, uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at);
}

int shutdown_stream(int fd) { return ::shutdown(fd, SHUT_RDWR); }

long bytes_waiting(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return -1;
  return count;
}

int close_stream(int fd) { return ::close(fd); }

namespace testing {

void set_net_wait(int seconds) {
  wait_override = seconds >= 0 && seconds <= kMaxNetWait ? seconds : 0;
}

void set_lookup(Lookup lookup) { lookup_override = lookup; }

}  // namespace testing
}  // namespace net
