/*
 * Gives network tests a real TCP peer inside the same process. A listener binds a port chosen by
 * the kernel, and each serve_next call adds a thread that accepts one connection and hands it to
 * the test's callback, which talks through the read and write helpers here. Waits for input are
 * bounded by kSafetyMs, so a connection that never comes ends its thread quietly.
 */
#include "platform/wattcp/loopback_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wattcp::testing {
namespace {

// Long enough never to end a healthy test, short enough that a broken one
// finishes instead of hanging.
constexpr int kSafetyMs = 20000;

int listening_socket(int backlog, uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ADD_FAILURE() << "socket: " << errno;
    return -1;
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
  at.sin_port = 0;
  socklen_t size = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    ADD_FAILURE() << "bind/listen: " << errno;
    ::close(fd);
    return -1;
  }
  *port = ntohs(at.sin_port);
  return fd;
}

bool wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, kSafetyMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog) { fd_ = listening_socket(backlog, &port_); }

LoopbackListener::~LoopbackListener() {
  // The threads poll and accept on fd_, so they must finish before it is closed and its number can
  // be reused.
  join();
  if (fd_ >= 0) ::close(fd_);
}

void LoopbackListener::serve_next(std::function<void(int& fd)> serve) {
  const int listener = fd_;
  threads_.emplace_back([listener, serve = std::move(serve)]() {
    if (!wait_readable(listener)) return;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // The callback gets fd by reference: after reset_connection it is -1, and the close below is
    // skipped.
    serve(fd);
    if (fd >= 0) ::close(fd);
  });
}

void LoopbackListener::join() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

uint16_t closed_port() {
  uint16_t port = 0;
  const int fd = listening_socket(1, &port);
  if (fd >= 0) ::close(fd);
  return port;
}

std::string read_count(int fd, size_t count) {
  std::string got;
  char buffer[4096];
  // A single recv may take up to 4096 bytes, so the result can be longer than count.
  while (got.size() < count && wait_readable(fd)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

std::string read_until_closed(int fd) { return read_count(fd, std::string::npos); }

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void reset_connection(int& fd) {
  // Lingering for zero seconds makes close discard unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
  fd = -1;
}

}  // namespace wattcp::testing
