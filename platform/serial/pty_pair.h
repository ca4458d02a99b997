// Test support: a pseudo-terminal mapped as a DOS port, its master end the
// test's peer, and an optional line-state socket the peer listens on.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace serial::testing {

class PtyPair {
 public:
  // Maps the slave as KORVAN_<var> (e.g. "COM1"); with `lines` also makes
  // the socket KORVAN_<var>_LINES names and listens on it.
  explicit PtyPair(const std::string& var = "COM1", bool lines = false) : var_(var) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    slave_path = ::ptsname(master);
    ::setenv(("KORVAN_" + var_).c_str(), slave_path.c_str(), 1);
    if (lines) {
      char dir[] = "/tmp/korvan_lines_XXXXXX";
      EXPECT_NE(::mkdtemp(dir), nullptr);
      dir_ = dir;
      socket_path = dir_ + "/lines";
      listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strcpy(a.sun_path, socket_path.c_str());
      EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      EXPECT_EQ(::listen(listener_, 1), 0);
      ::setenv(("KORVAN_" + var_ + "_LINES").c_str(), socket_path.c_str(), 1);
    } else {
      ::unsetenv(("KORVAN_" + var_ + "_LINES").c_str());
    }
  }
  ~PtyPair() {
    ::unsetenv(("KORVAN_" + var_).c_str());
    ::unsetenv(("KORVAN_" + var_ + "_LINES").c_str());
    if (master >= 0) ::close(master);
    if (peer_lines >= 0) ::close(peer_lines);
    if (listener_ >= 0) ::close(listener_);
    if (!socket_path.empty()) ::unlink(socket_path.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  // Takes the port's connection to the line socket (after the port opened).
  void accept_lines() {
    peer_lines = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(peer_lines, 0);
  }
  // The last line-state byte the port sent, waiting up to a second; -1 if none.
  int read_lines_byte() {
    struct pollfd p = {peer_lines, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) return -1;
    uint8_t b;
    return ::recv(peer_lines, &b, 1, 0) == 1 ? b : -1;
  }
  void send_lines(uint8_t b) { ASSERT_EQ(::send(peer_lines, &b, 1, 0), 1); }
  void close_master() {
    ::close(master);
    master = -1;
  }
  // Reads exactly `n` bytes from the master, waiting up to a second each.
  std::string read_master(size_t n) {
    std::string got;
    while (got.size() < n) {
      struct pollfd p = {master, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 1) break;
      char buf[512];
      ssize_t k = ::read(master, buf, std::min(sizeof buf, n - got.size()));
      if (k <= 0) break;
      got.append(buf, size_t(k));
    }
    return got;
  }

  // The socket the port connects to when it opens (-1 without lines).
  int lines_listener() const { return listener_; }

  int master = -1;
  int peer_lines = -1;
  std::string slave_path, socket_path;

 private:
  std::string var_, dir_;
  int listener_ = -1;
};

}  // namespace serial::testing
