// A scripted serial line for the modem transport's unit tests: a fake
// driver table whose peer answers what is sent by rules, optionally
// echoing every line as a remote tty does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "transport/modem/serial_driver.h"

namespace korvan::testing {

// The peer: when what was sent since the last rule fired contains the
// trigger, the reply is queued for us to receive.
struct Rule {
  std::string trigger, reply;
};

struct FakeLine {
  std::deque<uint8_t> rx;
  std::deque<bool> rx_is_echo;  // beside rx: the byte is an echo of ours
  std::string tx;
  std::vector<Rule> rules;
  size_t next_rule = 0;
  size_t mark = 0;  // where the text the next rule looks at begins
  bool carrier = true;
  bool drop_carrier_when_idle = false;
  bool dtr = false, rts = false, open = false;
  int opens = 0;
  int refuse_every = 0;  // put_byte refuses every n-th call
  int puts = 0;
  int pending = 0;  // tx_pending reports this many, then counts down
  std::string idle_keys;
  int idles = 0;
  console::FakeConsole* console = nullptr;
  // A remote tty: once `echo_after` has been sent, every line sent comes
  // back (its LF as CR LF) before the rules answer it. echo_reads holds
  // the size of tx at each moment the client took the LF of an echo.
  std::string echo_after;
  bool echoing = false;
  std::string typed;
  std::vector<size_t> echo_reads;

  void peer_sends(const std::string& bytes, bool echo = false) {
    rx.insert(rx.end(), bytes.begin(), bytes.end());
    rx_is_echo.insert(rx_is_echo.end(), bytes.size(), echo);
  }
  void take(uint8_t b) {
    tx += char(b);
    if (echoing) {
      if (b == '\n') {
        peer_sends(typed + "\r\n", true);
        typed.clear();
      } else {
        typed += char(b);
      }
    } else if (!echo_after.empty() && tx.ends_with(echo_after)) {
      echoing = true;
    }
    fire();
  }
  void fire() {
    while (next_rule < rules.size() &&
           tx.find(rules[next_rule].trigger, mark) != std::string::npos) {
      mark = tx.size();
      peer_sends(rules[next_rule++].reply);
    }
  }
};
inline FakeLine* line = nullptr;

inline void fill_fake(SerialDriverOps* ops) {
  *ops = SerialDriverOps{};
  ops->open = [](int16_t, const SerialPortParams*) -> int16_t {
    line->open = true;
    ++line->opens;
    return 0;
  };
  ops->set_dtr = [](int16_t, int16_t on) -> int16_t {
    line->dtr = on != 0;
    return 0;
  };
  ops->set_rts = [](int16_t, int16_t on) -> int16_t {
    line->rts = on != 0;
    return 0;
  };
  ops->dsr = [](int16_t) -> int16_t { return 1; };
  ops->get_byte = [](int16_t) -> int16_t {
    if (line->rx.empty()) return -1;
    const uint8_t b = line->rx.front();
    const bool echo = line->rx_is_echo.front();
    line->rx.pop_front();
    line->rx_is_echo.pop_front();
    if (echo && b == '\n') line->echo_reads.push_back(line->tx.size());
    return b;
  };
  ops->put_byte = [](int16_t, int16_t b) -> int16_t {
    ++line->puts;
    if (line->refuse_every != 0 && line->puts % line->refuse_every == 0) return -1;
    line->take(uint8_t(b));
    return 0;
  };
  ops->rx_count = [](int16_t) -> int16_t { return int16_t(line->rx.size()); };
  ops->rx_flush = [](int16_t) {
    line->rx.clear();
    line->rx_is_echo.clear();
  };
  ops->tx_pending = [](int16_t) -> int16_t {
    return int16_t(line->pending > 0 ? line->pending-- : 0);
  };
  ops->close = [](int16_t) { line->open = false; };
  ops->carrier = [](int16_t) -> int16_t { return line->carrier ? 1 : 0; };
}

// Nothing to receive: keys scheduled for this moment are typed; with
// nothing more to come the line counts as gone, so no test ever hangs.
inline bool fake_idle() {
  ++line->idles;
  if (line->drop_carrier_when_idle) {
    line->carrier = false;
    return true;
  }
  if (!line->idle_keys.empty()) {
    line->console->type(line->idle_keys);
    line->idle_keys.clear();
    return true;
  }
  return false;
}


}  // namespace korvan::testing
