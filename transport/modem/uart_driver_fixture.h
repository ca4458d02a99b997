// Test support: the interrupt-driven drivers on the emulated PC with a
// virtual clock and memory lines on COM1 to COM3, the test being the peer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/console/console.h"
#include "platform/dos/interrupts.h"
#include "platform/serial/machine.h"
#include "transport/modem/serial_driver.h"

namespace korvan::testing {

// A driver and one of its channels, with the COM port its chip runs on.
struct UartChannel {
  const char* name;
  int16_t type;
  int16_t channel;
  int com;
};

inline const UartChannel kUartChannels[] = {
    {"Pc98Channel0", 0x98, 0, 1}, {"Pc98Channel1", 0x98, 1, 2}, {"Pc98Channel2", 0x98, 2, 3},
    {"PcatCom1", 0x49, 0, 1},     {"PcatCom2", 0x49, 1, 2},
};

inline SerialPortParams uart_params(int16_t flow = 0, uint32_t baud = 9600, int16_t data = 8,
                                    int16_t parity = 0, int16_t stop = 1, int16_t factor = 16) {
  return SerialPortParams{baud, 4096, 1024, data, stop, parity, factor, flow};
}

class UartFixture {
 public:
  void set_up(const UartChannel& c) {
    channel_ = c;
    console::set_backend(&keys_);
    dos::testing::reset_vectors();
    serial::hw::reset_machine();
    serial::hw::machine().set_clock(&clock_);
    serial::hw::machine().set_reporter(nullptr);
    for (int com = 1; com <= 3; ++com) serial::hw::machine().set_line(com, &lines_[com - 1]);
    select_serial_driver(&ops_, c.type);
  }
  void tear_down() {
    ops_.close(channel_.channel);
    serial::hw::reset_machine();
    dos::testing::reset_vectors();
    console::set_backend(nullptr);
  }
  void open(const SerialPortParams& p) { ASSERT_EQ(ops_.open(channel_.channel, &p), 0); }
  serial::hw::MemoryLine& line() { return lines_[channel_.com - 1]; }
  // Runs the machine until nothing more can happen.
  void settle() {
    for (int i = 0; i < 1000000; ++i)
      if (serial::hw::idle_wait(serial::kForever) != serial::Wake::kLine) return;
    ADD_FAILURE() << "the machine never came to rest";
  }
  // The peer sends `bytes`; the machine runs until they are taken.
  void feed(const std::string& bytes, uint8_t errors = 0) {
    line().send(bytes, errors);
    settle();
  }
  // A main-flow call that starts the transmitter, then the machine runs.
  void kick() {
    ops_.rx_count(channel_.channel);
    settle();
  }
  int16_t ch() const { return channel_.channel; }
  bool pc98() const { return channel_.type == 0x98; }

  UartChannel channel_{};
  console::FakeConsole keys_;
  serial::hw::VirtualClock clock_;
  serial::hw::MemoryLine lines_[3];
  SerialDriverOps ops_{};
};

}  // namespace korvan::testing
