// The one wait of the serial transport: blocks in a single poll() on the
// terminal, the serial line (and its line-state socket) and a deadline, so
// nothing spins while a peer is silent. The clock is replaceable: a fake
// clock jumps to the deadline instead of sleeping, so tests never wait.
#pragma once

#include <cstdint>

#include "platform/serial/serial_port.h"

namespace serial {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic clock.
  virtual uint64_t now_ms() = 0;
  // The poll() time-out that waits until `deadline_ms` (-1: for ever).
  virtual int timeout_until(uint64_t deadline_ms) = 0;
  // A poll() found nothing up to the deadline.
  virtual void idle_until(uint64_t deadline_ms) = 0;
};

class SystemClock : public Clock {
 public:
  uint64_t now_ms() override;
  int timeout_until(uint64_t deadline_ms) override;
  void idle_until(uint64_t) override {}
};

// Moves only when told, or to the deadline of a wait that found nothing.
class FakeClock : public Clock {
 public:
  uint64_t now_ms() override { return now; }
  int timeout_until(uint64_t) override { return 0; }
  void idle_until(uint64_t deadline_ms) override;
  uint64_t now = 1000000;
  int idles = 0;  // waits that ran to their deadline
};

// The clock every serial wait uses; the system clock until set_clock().
Clock& clock();
// Installs `c` (not owned); nullptr restores the system clock.
void set_clock(Clock* c);

constexpr uint64_t kForever = UINT64_MAX;

enum class Wake {
  kKey,       // a key is waiting on the console
  kLine,      // received bytes are waiting
  kLines,     // the peer's line state changed
  kHangup,    // the line is gone (the other end closed, or the device failed)
  kDeadline,  // the deadline passed with nothing else
};

// Runs before every wait below blocks (null: nothing): the emulated
// machine hands on what its lines kept back, so a peer sees every byte
// the chips sent before the program sleeps.
void set_wait_hook(void (*hook)());

// Sleeps until the deadline, whatever arrives meanwhile.
void sleep_until(uint64_t deadline_ms);

// Waits until one of the above; `port` may be null (keys and clock only).
// Keys come first, then received bytes, then a hang-up.
Wake wait_line_or_key(SerialPort* port, uint64_t deadline_ms);

}  // namespace serial
