/*
 * Builds a 16-bit count from single-byte writes, keeping separate byte-order flags for writing and
 * reading, so a read never disturbs a half-written count.
 */
#include "platform/serial/i8253.h"

namespace serial::hw {

void I8253Counter2::write_control(uint8_t v) {
  // Bits 7-6 pick the counter: 0xB6 gives 2, while 0x76 gives 1 and is only tallied.
  if ((v >> 6) != 2) {
    ++other_words_;
    return;
  }
  int rw = (v >> 4) & 3;
  if (rw == 0) return;  // a latch command: the count reads as it is
  rw_ = rw;
  mode_ = (v >> 1) & 7;
  if (mode_ > 5) mode_ -= 4;  // modes 6 and 7 are 2 and 3
  high_next_ = false;
  read_high_next_ = false;
}

bool I8253Counter2::write_count(uint8_t v) {
  switch (rw_) {
    case 1:
      count_ = v;
      break;
    case 2:
      count_ = uint16_t(v << 8);
      break;
    default:
      if (!high_next_) {
        // Parked here, so divisor() keeps the old count until the high byte arrives.
        low_ = v;
        high_next_ = true;
        return false;
      }
      high_next_ = false;
      count_ = uint16_t(v << 8 | low_);
      break;
  }
  ++loads_;
  return true;
}

uint8_t I8253Counter2::read_count() {
  if (rw_ == 1) return uint8_t(count_);
  if (rw_ == 2) return uint8_t(count_ >> 8);
  uint8_t b = read_high_next_ ? uint8_t(count_ >> 8) : uint8_t(count_);
  read_high_next_ = !read_high_next_;
  return b;
}

}  // namespace serial::hw
