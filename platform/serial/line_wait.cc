/*
 * Puts the serial code to sleep in poll() and turns what woke it into one answer. Each pass of the
 * main wait first looks at keys, port and clock, and polls only when none of them has an answer;
 * ready keys or bytes just send it round again. Time comes from the installed clock, which also
 * picks the time-out, so a fake clock runs the same path without sleeping.
 */
#include "platform/serial/line_wait.h"

#include <poll.h>

#include "platform/console/console.h"
#include "platform/dos/env.h"

namespace serial {
namespace {
SystemClock g_system_clock;
Clock* g_clock = &g_system_clock;
void (*g_wait_hook)() = nullptr;

void before_wait() {
  if (g_wait_hook != nullptr) g_wait_hook();
}
}  // namespace

void set_wait_hook(void (*hook)()) { g_wait_hook = hook; }

uint64_t SystemClock::now_ms() { return dos::monotonic_ms(); }

int SystemClock::timeout_until(uint64_t deadline_ms) {
  if (deadline_ms == kForever) return -1;
  uint64_t now = now_ms();
  // Tested before the subtraction, which is unsigned and would wrap for a past deadline.
  if (deadline_ms <= now) return 0;
  uint64_t left = deadline_ms - now;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : int(left);
}

void FakeClock::idle_until(uint64_t deadline_ms) {
  ++idles;
  // kForever is left out, or the fake time would jump to UINT64_MAX.
  if (deadline_ms != kForever && deadline_ms > now) now = deadline_ms;
}

Clock& clock() { return *g_clock; }
void set_clock(Clock* c) { g_clock = c ? c : &g_system_clock; }

void sleep_until(uint64_t deadline_ms) {
  before_wait();
  while (clock().now_ms() < deadline_ms) {
    const int timeout = clock().timeout_until(deadline_ms);
    // An interrupted poll() gives -1 and must not count as an idle wait; the loop reads the clock
    // again.
    if (::poll(nullptr, 0, timeout) == 0) clock().idle_until(deadline_ms);
  }
}

Wake wait_line_or_key(SerialPort* port, uint64_t deadline_ms) {
  for (;;) {
    if (console::key_waiting()) return Wake::kKey;
    if (port) {
      if (port->rx_count() > 0) return Wake::kLine;
      if (port->hung_up()) return Wake::kHangup;
    }
    if (deadline_ms != kForever && clock().now_ms() >= deadline_ms) return Wake::kDeadline;

    struct pollfd fds[3];
    // An index of -1 marks a descriptor not polled, so its revents are not looked at.
    int n = 0, key_at = -1, line_at = -1, lines_at = -1;
    int key_fd = console::backend().input_fd();
    if (key_fd >= 0) {
      key_at = n;
      fds[n++] = {key_fd, POLLIN, 0};
    }
    if (port && port->fd() >= 0) {
      line_at = n;
      fds[n++] = {port->fd(), POLLIN, 0};
    }
    if (port && port->lines_fd() >= 0) {
      lines_at = n;
      fds[n++] = {port->lines_fd(), POLLIN, 0};
    }
    int timeout = clock().timeout_until(deadline_ms);
    if (n == 0 && timeout < 0) return Wake::kDeadline;  // nothing could ever wake it
    before_wait();
    int r = ::poll(fds, nfds_t(n), timeout);
    if (r < 0) continue;  // a signal; look again
    if (r == 0) {
      clock().idle_until(deadline_ms);
      // Reached when the clock gives a finite time-out even for kForever, as FakeClock does with
      // 0.
      if (deadline_ms == kForever) continue;
      return Wake::kDeadline;
    }
    if (lines_at >= 0 && fds[lines_at].revents) {
      port->take_peer_lines();
      return Wake::kLines;
    }
    // With bytes still unread the hang-up is held back, and the next pass returns kLine first.
    if (line_at >= 0 && (fds[line_at].revents & (POLLHUP | POLLERR)) && port->rx_count() == 0)
      return Wake::kHangup;
    // Terminal input may be only part of a key sequence: look again.
    (void)key_at;
  }
}

}  // namespace serial
