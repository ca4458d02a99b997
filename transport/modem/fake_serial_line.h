// A scripted serial line for the modem transport's tests and fuzz target:
// a driver table over an in-memory line whose peer answers what is sent by
// rules, and a wait for the transport's idle moments that types scheduled
// keys or, with nothing more to come, reports the line gone, so no wait
// ever blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "transport/modem/serial_driver.h"

namespace korvan {

// When what was sent since the last rule fired contains the trigger, the
// reply is queued for the transport to receive.
struct Rule {
  std::string trigger, reply;
};

struct FakeLine {
  std::deque<uint8_t> rx;
  std::string tx;
  std::vector<Rule> rules;
  size_t next_rule = 0;
  size_t mark = 0;  // where the text the next rule looks at begins
  bool carrier = true;
  bool drop_carrier_when_idle = false;
  std::string drop_carrier_at;  // the carrier drops once this has been sent
  bool dtr = false, rts = false, open = false;
  int opens = 0, closes = 0;
  bool refuse_open = false;
  int refuse_every = 0;  // put_byte refuses every n-th call
  int puts = 0;
  int pending = 0;  // tx_pending reports this many, then counts down
  bool dsr = true;
  std::string idle_keys;
  int idles = 0;
  console::FakeConsole* console = nullptr;

  void peer_sends(const std::string& bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }
  // Queues the replies of every rule whose trigger has been sent.
  void fire();
};

// The line the fake driver and the idle wait work on.
void use_fake_line(FakeLine* line);
// Fills the driver table with the fake line's operations.
void fill_fake_driver(SerialDriverOps* ops);
// The transport's wait while nothing is received: the carrier drops when
// asked to, keys scheduled for this moment are typed; otherwise false (the
// line is gone).
bool fake_line_idle();

}  // namespace korvan
