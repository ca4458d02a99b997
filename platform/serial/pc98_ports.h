// The PC-98's serial control ports beside its 8251s.
//
// The system 8255: port C (0x35) holds the built-in port's interrupt
// enables, bit 0 receive ready, bit 1 transmitter empty, bit 2 transmit
// ready; the control port 0x37 sets or clears one bit of port C (bit 0 the
// value, bits 3-1 the bit) or, with bit 7, sets the mode (kept). Port B
// (0x33) carries the port's signals from the line, active low: bit 5 DCD,
// bit 6 CTS, bit 7 RI. The printer 8255's port B (0x42) holds in bit 5
// the serial clock select: set for the 124800 base, clear for 153600.
//
// The extension board: each channel's control port (0xB0, 0xB2) takes the
// interrupt enables whole (0x01 receive, 0x02 transmitter empty, 0x04
// transmit) and reads the interrupt level in bits 1-0 (set by the board's
// switches) and the signals active low like port B: bit 5 DCD, bit 6 CTS,
// bit 7 RI.
#pragma once

#include <cstdint>

#include "platform/serial/serial_port.h"

namespace serial::hw {

// The line signals in bits 5-7, active low.
inline uint8_t signal_bits(uint8_t peer) {
  return uint8_t(((peer & kDcd) ? 0 : 0x20) | ((peer & kCts) ? 0 : 0x40) |
                 ((peer & kRi) ? 0 : 0x80));
}

class SystemPort8255 {
 public:
  void write_control(uint8_t v) {
    if (v & 0x80) {
      mode_ = v;
      return;
    }
    uint8_t bit = uint8_t(1 << ((v >> 1) & 7));
    port_c_ = (v & 1) ? uint8_t(port_c_ | bit) : uint8_t(port_c_ & ~bit);
  }
  void write_c(uint8_t v) { port_c_ = v; }
  uint8_t read_c() const { return port_c_; }
  uint8_t read_b(uint8_t peer) const { return signal_bits(peer); }
  bool rx_enabled() const { return port_c_ & 0x01; }
  bool txe_enabled() const { return port_c_ & 0x02; }
  bool tx_enabled() const { return port_c_ & 0x04; }
  uint8_t mode() const { return mode_; }

 private:
  uint8_t port_c_ = 0;
  uint8_t mode_ = 0;
};

class ExtBoardControl {
 public:
  void write(uint8_t v) { enables_ = v; }
  uint8_t read(uint8_t peer) const { return uint8_t(signal_bits(peer) | (level_ & 3)); }
  uint8_t enables() const { return enables_; }
  int level() const { return level_; }
  void set_level(int level) { level_ = level & 3; }

 private:
  uint8_t enables_ = 0;
  int level_ = 0;
};

}  // namespace serial::hw
