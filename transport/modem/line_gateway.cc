#include "transport/modem/line_gateway.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/serial/serial_port.h"
#include "platform/wattcp/loopback_peer.h"

namespace korvan::testing {
namespace {

constexpr int kConnectWaitMs = 1000;
// How long the pty may take to hand over bytes already written.
constexpr int kSettleMs = 20;

// The server's connection for a request, or -1 with the answer's text.
int connect_server(const std::string& host, const std::string& port_text, std::string* answer) {
  in_addr address{};
  if (host == "pop.example.jp") {
    address.s_addr = htonl(INADDR_LOOPBACK);
  } else if (::inet_pton(AF_INET, host.c_str(), &address) != 1) {
    *answer = "Unknown host";
    return -1;
  }
  const long port = std::strtol(port_text.c_str(), nullptr, 10);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr = address;
  int error = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd p = {fd, POLLOUT, 0};
      error = ETIMEDOUT;
      if (::poll(&p, 1, kConnectWaitMs) == 1) {
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      }
    }
  }
  if (error != 0) {
    ::close(fd);
    *answer = error == ETIMEDOUT ? "Timed out" : "Refused";
    return -1;
  }
  // The relay writes whole: blocking from here on.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *answer = "Connect";
  return fd;
}

}  // namespace

using Clock = std::chrono::steady_clock;

// What the thread keeps of one opening of the port.
struct LineGateway::Session {
  int lines = -1;   // the port's line-state connection
  int server = -1;  // the relay's connection
  std::string request;
  std::string to_line;        // bytes not yet taken by the pty
  bool server_gone = false;   // the carrier drops once to_line is empty
  bool dead = false;          // the carrier dropped: the line carries nothing
  Clock::time_point drop_at;  // the carrier drops no sooner

  void end_connection() {
    if (server >= 0) ::close(server);
    server = -1;
    server_gone = dead = false;
    request.clear();
    to_line.clear();
  }
  void send_lines(bool carrier) const {
    const uint8_t state = serial::kCts | serial::kDsr | (carrier ? serial::kDcd : 0);
    ::send(lines, &state, 1, MSG_NOSIGNAL);
  }
};

void LineGateway::take_rest_of_line(Session& s) {
  for (;;) {
    pollfd p[2] = {{pty_.master, POLLIN, 0}, {pty_.lines_listener(), POLLIN, 0}};
    if (::poll(p, 2, kSettleMs) < 1 || p[1].revents) return;  // quiet, or the next opening
    if ((p[0].revents & POLLIN) == 0) return;
    char buffer[4096];
    const ssize_t got = ::read(pty_.master, buffer, sizeof buffer);
    if (got <= 0) return;
    if (s.server >= 0) wattcp::testing::write_all(s.server, std::string(buffer, size_t(got)));
  }
}

void LineGateway::take_from_line(Session& s) {
  char buffer[4096];
  const ssize_t got = ::read(pty_.master, buffer, sizeof buffer);
  if (got <= 0) return;
  if (s.server >= 0) {
    wattcp::testing::write_all(s.server, std::string(buffer, size_t(got)));
    return;
  }
  if (s.server_gone || s.dead) return;
  s.request.append(buffer, size_t(got));
  const size_t end = s.request.find("\r\n");
  if (end == std::string::npos) return;
  // "open HOST PORT 1"
  const std::string line = s.request.substr(0, end);
  s.request.clear();
  const size_t host_at = line.find(' ') + 1;
  const size_t port_at = line.find(' ', host_at) + 1;
  std::string answer = "Refused";
  if (line.rfind("open ", 0) == 0 && host_at > 0 && port_at > 0) {
    s.server =
        connect_server(line.substr(host_at, port_at - 1 - host_at), line.substr(port_at), &answer);
  }
  s.to_line += "Trying...\r\n" + answer + "\r\n";
}

LineGateway::LineGateway() : pty_("COM1", true) {
  EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
  ::fcntl(pty_.master, F_SETFL, ::fcntl(pty_.master, F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { serve(); });
}

LineGateway::~LineGateway() {
  EXPECT_EQ(::write(stop_[1], "x", 1), 1);
  thread_.join();
  ::close(stop_[0]);
  ::close(stop_[1]);
}

void LineGateway::serve() {
  Session s;
  for (;;) {
    pollfd fds[5];
    int n = 0;
    fds[n++] = {stop_[0], POLLIN, 0};
    fds[n++] = {pty_.lines_listener(), POLLIN, 0};
    // The master and the line state only while the port is open: with no
    // slave the master reads as hung up for ever.
    const int lines_at = s.lines >= 0 ? n : -1;
    if (s.lines >= 0) {
      fds[n++] = {s.lines, POLLIN, 0};
      fds[n++] = {pty_.master, short(POLLIN | (s.to_line.empty() ? 0 : POLLOUT)), 0};
    }
    const int server_at = s.server >= 0 ? n : -1;
    if (s.server >= 0) fds[n++] = {s.server, POLLIN, 0};
    int timeout = -1;
    if (s.server_gone && s.to_line.empty()) {
      timeout = int(std::max<int64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(s.drop_at - Clock::now()).count(),
          0));
    }
    if (::poll(fds, nfds_t(n), timeout) < 0) continue;
    if (fds[0].revents) return;

    // A session ends first: what the port sent before it dropped DTR (or
    // closed) is relayed, so the bytes read after a new opening are its.
    if (lines_at >= 0 && fds[lines_at].revents) {
      uint8_t state[64];
      const ssize_t got = ::recv(s.lines, state, sizeof state, 0);
      if (got <= 0 || (state[got - 1] & serial::kDtr) == 0) {
        take_rest_of_line(s);
        s.end_connection();  // what was on its way to the port is lost
      }
      if (got <= 0) {
        ::close(s.lines);
        s.lines = -1;
      }
    }
    if (fds[1].revents) {
      // The port opened anew: a new line, the carrier up.
      const int lines = ::accept4(pty_.lines_listener(), nullptr, nullptr, SOCK_CLOEXEC);
      if (s.lines >= 0) ::close(s.lines);
      s.end_connection();
      s.lines = lines;
      s.send_lines(true);
    }
    if (s.lines < 0) continue;
    const bool open_before = lines_at >= 0;
    if (open_before && (fds[lines_at + 1].revents & POLLIN)) take_from_line(s);
    if (open_before && (fds[lines_at + 1].revents & POLLOUT) && !s.to_line.empty()) {
      const ssize_t put = ::write(pty_.master, s.to_line.data(), s.to_line.size());
      if (put > 0) s.to_line.erase(0, size_t(put));
      s.drop_at = Clock::now() + std::chrono::milliseconds(kSettleMs);
    }
    if (server_at >= 0 && s.server >= 0 &&
        (fds[server_at].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[4096];
      const ssize_t got = ::recv(s.server, buffer, sizeof buffer, 0);
      if (got > 0) {
        s.to_line.append(buffer, size_t(got));
      } else {
        ::close(s.server);
        s.server = -1;
        s.server_gone = true;
        s.drop_at = Clock::now() + std::chrono::milliseconds(kSettleMs);
      }
    }
    // The server went away: once its last bytes have reached the port, so
    // has the carrier (the pty hands bytes over a moment after the write,
    // the socket its state at once).
    if (s.server_gone && s.to_line.empty() && Clock::now() >= s.drop_at) {
      s.send_lines(false);
      s.server_gone = false;
      s.dead = true;
    }
  }
}

}  // namespace korvan::testing
