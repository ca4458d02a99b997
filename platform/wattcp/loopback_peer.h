// Loopback peers for the tests of the kit and of the transports over it:
// a listener on 127.0.0.1 with an ephemeral port, serving each accepted
// connection on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace wattcp::testing {

// The address 127.0.0.1 in kit order.
inline constexpr uint32_t kLoopback = 0x7F000001;

class LoopbackListener {
 public:
  // Listens with the given backlog. A listener that is never asked to
  // serve never accepts, so its queue fills and later connects stall.
  explicit LoopbackListener(int backlog = 8);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  // Serves the next accepted connection with `serve` on a thread; the
  // connection is closed when `serve` returns (unless it set fd to -1).
  // A thread that sees no connection within a generous bound gives up.
  void serve_next(std::function<void(int& fd)> serve);
  // Waits for every serving thread.
  void join();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

// A loopback port with nothing listening on it.
uint16_t closed_port();
// Reads until the peer closes (or a generous bound passes).
std::string read_until_closed(int fd);
// Reads until `count` bytes came, the peer closed, or a generous bound passed.
std::string read_count(int fd, size_t count);
// Writes all of `bytes`; false on failure.
bool write_all(int fd, const std::string& bytes);
// Ends the connection with a reset instead of a FIN, and sets fd to -1.
void reset_connection(int& fd);

}  // namespace wattcp::testing
