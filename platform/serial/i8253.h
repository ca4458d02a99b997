// Counter 2 of the PC-98's 8253 timer, the built-in serial port's clock:
// control word at 0x77, count at 0x75. The count is written as the control
// word says (low byte, high byte, or low then high); a count of 0 divides
// by 65536.
#pragma once

#include <cstdint>

namespace serial::hw {

class I8253Counter2 {
 public:
  // The control word; words for the other counters are kept in
  // other_words() and change nothing here.
  void write_control(uint8_t v);
  // A byte of the count; true when a whole count was loaded.
  bool write_count(uint8_t v);
  uint8_t read_count();

  // The divisor in force, 1 to 65536 (65536 before any load).
  uint32_t divisor() const { return count_ == 0 ? 65536 : count_; }
  int mode() const { return mode_; }
  int loads() const { return loads_; }
  int other_words() const { return other_words_; }

 private:
  uint16_t count_ = 0;
  int rw_ = 3;  // 1 low byte, 2 high byte, 3 low then high
  int mode_ = 3;
  bool high_next_ = false;
  bool read_high_next_ = false;
  uint8_t low_ = 0;
  int loads_ = 0;
  int other_words_ = 0;
};

}  // namespace serial::hw
