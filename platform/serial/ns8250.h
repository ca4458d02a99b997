// An 8250-type UART of a PC/AT (a 16550 with its FIFO off, as the driver
// leaves it). Registers by offset: 0 receive buffer / transmit holding /
// divisor low (DLAB), 1 interrupt enable / divisor high (DLAB), 2 interrupt
// identification (a FIFO control write is taken and changes nothing), 3
// line control, 4 modem control, 5 line status, 6 modem status, 7 scratch.
//
// Interrupt identification in priority order: 6 line status (overrun,
// parity, framing; cleared by reading line status), 4 received data
// (cleared by reading the buffer), 2 holding register empty (cleared by
// reading the identification that shows it, or by a write to the holding
// register; raised again whenever it empties, and when its enable bit is
// set while it is empty), 0 modem status (cleared by reading modem status),
// 1 nothing. The output reaches the interrupt controller only with OUT2.
#pragma once

#include <cstdint>

#include "platform/serial/hw_line.h"

namespace serial::hw {

class Ns8250 {
 public:
  uint8_t read(int offset, uint64_t now);
  void write(int offset, uint8_t v, uint64_t now);

  // Moves characters to and from `line`, pulling received ones only while
  // `receiving`; takes the peer's lines into modem status. True when
  // anything changed.
  // `exact_time`: see Receiver.
  bool advance(uint64_t now, Line* line, bool receiving, uint8_t peer_lines,
               bool exact_time = true);
  uint64_t deadline(uint64_t now, Line* line, bool receiving) const;

  // The interrupt output as the controller sees it (gated by OUT2).
  bool irq() const { return (mcr_ & 0x08) && identify() != 0x01; }
  uint8_t identify() const;
  uint8_t mcr() const { return mcr_; }
  uint8_t lcr() const { return lcr_; }
  uint8_t ier() const { return ier_; }
  uint32_t divisor() const { return divisor_ == 0 ? 65536 : divisor_; }
  uint8_t output_lines() const;
  bool format(LineFormat* f) const;
  uint64_t char_ns() const;
  void flush(Line* line) { tx_.flush(line); }

 private:
  uint16_t divisor_ = 12;
  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scratch_ = 0;
  uint8_t lsr_errors_ = 0;  // 0x02 overrun, 0x04 parity, 0x08 framing
  bool rx_ready_ = false;
  uint8_t rbr_ = 0;
  bool thre_pending_ = false;
  uint8_t msr_ = 0;  // lines in bits 4-7, deltas in bits 0-3
  bool lines_known_ = false;
  Transmitter tx_;
  Receiver rx_;
};

}  // namespace serial::hw
