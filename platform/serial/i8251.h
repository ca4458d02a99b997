// An i8251A USART in asynchronous use, as the PC-98's built-in port and
// the two channels of its extension board.
//
// Command port writes follow the chip's states: after a reset the first
// byte is the mode; a synchronous mode (low bits 00) takes one or two sync
// characters next; then every byte is a command, and a command with bit 6
// (internal reset) goes back to the mode. So 0, 0, 0, 0x40 reaches the mode
// state from any state.
//
// The transmitter is double-buffered: a byte written while the shift
// register is free moves on at once, so TxRDY comes back almost at once.
// Status: 0x01 TxRDY, 0x02 RxRDY, 0x04 TxE, 0x08 PE, 0x10 OE, 0x20 FE,
// 0x80 DSR. The TxRDY pin is TxRDY with TxEN (CTS is tied active); the
// RxRDY pin is RxRDY.
#pragma once

#include <cstdint>

#include "platform/serial/hw_line.h"

namespace serial::hw {

class I8251 {
 public:
  enum class State { kMode, kSync1, kSync2, kCommand };

  uint8_t read_data(uint64_t now);
  void write_data(uint8_t v, uint64_t now);
  uint8_t read_status(uint64_t now);
  void write_command(uint8_t v, uint64_t now);

  // Moves characters to and from `line` (null: nothing attached), pulling
  // received ones only while `receiving`. True when anything changed.
  // `exact_time`: see Receiver.
  bool advance(uint64_t now, Line* line, bool receiving, bool exact_time = true);
  uint64_t deadline(uint64_t now, Line* line, bool receiving) const;
  // The chip's clock, hz_num / hz_den Hz, divided by the mode's factor
  // for the rate; 0 makes it run at the line's own rate, whatever the
  // factor (the extension board's clock is set by switches).
  void set_clock(uint64_t hz_num, uint64_t hz_den);

  bool txrdy_pin() const { return (command_ & 0x01) && !tx_.hold_full; }
  bool rxrdy_pin() const { return rx_ready_; }
  bool txe() const { return tx_.empty(); }

  State state() const { return state_; }
  uint8_t mode() const { return mode_; }
  uint8_t command() const { return command_; }
  // DTR and RTS as serial_port.h bits.
  uint8_t output_lines() const;
  // The line's own rate, which a chip without a clock runs at.
  void set_own_rate(uint32_t rate) { own_rate_ = rate; }
  // The rate and format the chip runs at; false when a tty cannot express
  // it (1.5 stop bits, a rate that is no whole number).
  bool format(LineFormat* f) const;
  uint64_t char_ns() const;
  // Status reads that found the transmitter ready and enabled with nothing
  // written since: a service routine that keeps reading instead of leaving
  // spins; past kSpinReads the chip reports TxRDY clear so that the routine
  // ends and a test sees spins().
  static constexpr int kSpinReads = 10000;
  int spins() const { return spins_; }
  void attach_dsr(uint8_t peer_lines) { peer_ = peer_lines; }
  void flush(Line* line) { tx_.flush(line); }

 private:
  State state_ = State::kMode;
  uint8_t mode_ = 0, command_ = 0;
  Transmitter tx_;
  Receiver rx_;
  bool rx_ready_ = false;
  uint8_t rx_data_ = 0, errors_ = 0;
  uint8_t peer_ = 0;
  uint64_t clock_num_ = 0, clock_den_ = 1;
  uint32_t own_rate_ = 9600;
  int idle_ready_reads_ = 0;
  int spins_ = 0;
};

}  // namespace serial::hw
