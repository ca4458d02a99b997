/*
 * Models a serial chip whose port reads and writes touch only its registers, while advance() moves
 * characters to and from the line. A written byte waits in tx_ until its character time has
 * passed; a received one stays in rx_data_, marked by rx_ready_, until read_data() releases it.
 * The mode byte must come before any command, and together with the clock or the line's own rate
 * it gives char_ns(), which paces both directions.
 */
#include "platform/serial/i8251.h"

namespace serial::hw {
namespace {

int factor_of(uint8_t mode) {
  switch (mode & 0x03) {
    case 1:
      return 1;
    case 3:
      return 64;
    default:
      return 16;
  }
}

}  // namespace

uint8_t I8251::read_data(uint64_t) {
  rx_ready_ = false;
  return rx_data_;
}

void I8251::write_data(uint8_t v, uint64_t) {
  tx_.hold = v;
  tx_.hold_full = true;
  idle_ready_reads_ = 0;
}

uint8_t I8251::read_status(uint64_t) {
  // The error flags are kept at their status bit positions, so they merge in directly.
  uint8_t s = errors_;
  bool ready = !tx_.hold_full;
  if (ready && (command_ & 0x01)) {
    // Reads 1 to 10000 report ready; read 10001 reports clear once and the count starts again.
    if (++idle_ready_reads_ > kSpinReads) {
      ++spins_;
      idle_ready_reads_ = 0;
      ready = false;
    }
  }
  if (ready) s |= 0x01;
  if (rx_ready_) s |= 0x02;
  if (tx_.empty()) s |= 0x04;
  if (peer_ & kDsr) s |= 0x80;
  return s;
}

void I8251::write_command(uint8_t v, uint64_t) {
  idle_ready_reads_ = 0;
  switch (state_) {
    case State::kMode:
      mode_ = v;
      state_ = (v & 0x03) == 0 ? State::kSync1 : State::kCommand;
      return;
    case State::kSync1:
      state_ = (mode_ & 0x80) ? State::kCommand : State::kSync2;
      return;
    case State::kSync2:
      state_ = State::kCommand;
      return;
    case State::kCommand:
      // Tested first: the other bits of a reset byte are ignored, and the next byte is a mode.
      if (v & 0x40) {
        state_ = State::kMode;
        command_ = 0;
        return;
      }
      if (v & 0x10) errors_ = 0;
      command_ = v & uint8_t(~0x50);  // error reset and internal reset act once
      return;
  }
}

uint8_t I8251::output_lines() const {
  return uint8_t(((command_ & 0x02) ? kDtr : 0) | ((command_ & 0x20) ? kRts : 0));
}

void I8251::set_clock(uint64_t hz_num, uint64_t hz_den) {
  clock_num_ = hz_num;
  clock_den_ = hz_den ? hz_den : 1;
}

bool I8251::format(LineFormat* f) const {
  f->data_bits = 5 + ((mode_ >> 2) & 3);
  f->parity = !(mode_ & 0x10) ? Parity::kNone : (mode_ & 0x20) ? Parity::kEven : Parity::kOdd;
  int stop = mode_ >> 6;
  f->stop_bits = stop == 3 ? 2 : 1;
  f->flow = Flow::kNone;
  bool exact = stop != 2;
  if (clock_num_ == 0) {
    f->baud = own_rate_;
  } else {
    uint64_t den = clock_den_ * uint64_t(factor_of(mode_));
    f->baud = uint32_t(clock_num_ / den);
    // A remainder means no whole rate: 2457600 / (7 * 16) is cut to 21942 and reported as inexact.
    if (clock_num_ % den != 0) exact = false;
  }
  return exact;
}

uint64_t I8251::char_ns() const {
  int data = 5 + ((mode_ >> 2) & 3);
  int parity = (mode_ & 0x10) ? 1 : 0;
  int stop = mode_ >> 6;
  // Half bits keep 1.5 stop bits whole: mode 0x8E gives 2 * 9 + 3 = 21, or 1093750 ns at 9600.
  uint32_t half = uint32_t(2 * (1 + data + parity) + (stop == 0 ? 2 : stop + 1));
  if (clock_num_ == 0) return char_time_ns(half, own_rate_, 1);
  return char_time_ns(half, clock_num_, clock_den_ * uint64_t(factor_of(mode_)));
}

bool I8251::advance(uint64_t now, Line* line, bool receiving, bool exact_time) {
  uint64_t ct = char_ns();
  bool changed = tx_.advance(now, ct, (command_ & 0x01) != 0, line, exact_time);
  if (receiving && (command_ & 0x04) && state_ == State::kCommand) {
    uint8_t err = 0;
    int b = rx_.take(now, ct, line, rx_ready_, exact_time, &err);
    if (b >= 0) {
      // Reached only with exact_time; otherwise take() gives -1 while a character is unread.
      if (rx_ready_) errors_ |= 0x10;  // the unread character is overwritten
      if (err & kParityError) errors_ |= 0x08;
      if (err & kFramingError) errors_ |= 0x20;
      rx_data_ = uint8_t(b);
      rx_ready_ = true;
      changed = true;
    }
  }
  return changed;
}

uint64_t I8251::deadline(uint64_t now, Line* line, bool receiving) const {
  uint64_t d = tx_.deadline();
  // The same condition as in advance(), so no wake-up is asked for a character it would not take.
  if (receiving && (command_ & 0x04) && state_ == State::kCommand) {
    uint64_t r = rx_.deadline(now, line);
    if (r < d) d = r;
  }
  return d;
}

}  // namespace serial::hw
