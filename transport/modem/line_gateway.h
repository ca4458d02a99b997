// Test support: a gateway at the far end of a pseudo-terminal, in the test
// process, so the modem transport can run the tests every transport runs.
//
// The pty's slave is COM1 and its line state goes over a socket (PtyPair).
// A thread serves the master: each time the port opens it raises DCD, reads
// the gateway request "open HOST PORT 1", connects to 127.0.0.1:PORT and
// answers "Trying..." and then "Connect", "Refused", "Timed out" (its own
// connection attempt gives up after a second) or "Unknown host" (only a
// dotted address and "pop.example.jp" are known). Then it relays both ways
// as fast as they come. When the server closes or resets, what it sent
// still reaches the line and the carrier drops. DTR dropped or the port
// closed ends the connection, once what the port sent before is relayed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/serial/pty_pair.h"

namespace korvan::testing {

class LineGateway {
 public:
  LineGateway();
  ~LineGateway();
  LineGateway(const LineGateway&) = delete;
  LineGateway& operator=(const LineGateway&) = delete;

 private:
  struct Session;
  void serve();
  // Bytes from the port: the request, then the relay's.
  void take_from_line(Session& s);
  // Relays what the port still sends, until the line has been quiet a
  // moment or the port opens anew.
  void take_rest_of_line(Session& s);

  serial::testing::PtyPair pty_;
  int stop_[2] = {-1, -1};  // a pipe that wakes the thread to end it
  std::thread thread_;
};

}  // namespace korvan::testing
