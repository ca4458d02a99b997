/*
 * Runs the driver table against pseudo-terminals, with the test as the peer on the master side.
 * The fixture holds a fake console and one table; a test fills the table for a driver and works
 * through ops_. Environment variables decide which port or auxiliary device has a tty, so a test
 * arranges them before the operation that depends on them. Bytes and line changes may arrive late,
 * so the tests poll for them with a limit before they check the outcome.
 */
#include "transport/modem/serial_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/serial/pty_pair.h"
#include "platform/serial/serial_bios.h"
#include "transport/modem/serial_settings.h"

namespace korvan {
namespace {

using serial::testing::PtyPair;

// The defaults are 8 data bits, no parity, 1 stop bit and no flow control; the ring sizes and the
// rate factor are the same for every test.
SerialPortParams params(uint32_t baud, int16_t data = 8, int16_t parity = 0, int16_t stop = 1,
                        int16_t flow = 0) {
  return SerialPortParams{baud, 4096, 1024, data, stop, parity, 16, flow};
}

class SerialDriver : public ::testing::Test {
 protected:
  void SetUp() override { console::set_backend(&keys_); }
  // BIOS ports and the auxiliary tty outlive a test unless they are dropped here. The console
  // backend is a member of the fixture, so it must be unhooked before the fixture is destroyed.
  void TearDown() override {
    serial::serial_bios_reset();
    serial::aux_close();
    console::set_backend(nullptr);
  }
  // The line flags and rate code the serial BIOS holds for `port`.
  std::pair<int, int> bios_block(int port) {
    // Reads the settings back with function 4, the same call the open starts from, so the test
    // sees what the BIOS stored and not what the driver meant to send.
    uint8_t block[serial::kBiosBlockSize];
    serial::BiosRegs r;
    r.ah = 4;
    r.al = uint8_t(port);
    r.block = block;
    serial::serial_bios_int9b(r);
    return {block[0], block[1]};
  }
  console::FakeConsole keys_;
  SerialDriverOps ops_{};
};

TEST_F(SerialDriver, TheTypeChoosesTheDriver) {
  struct Case {
    int16_t type;
    int open_result;  // COM2 mapped, COM1 and the auxiliary device not
  };
  // The interrupt drivers open whatever their line: the emulated chips are
  // there, a tty or not.
  ::unsetenv("KORVAN_COM1");
  ::unsetenv("KORVAN_AUX");
  PtyPair pty("COM2");
  const SerialPortParams p = params(9600);
  for (Case c : {Case{0x41, -1}, Case{0x98, 0}, Case{0x49, 0}, Case{0x46, 0}}) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(select_serial_driver(&ops_, c.type), 0);
    EXPECT_EQ(ops_.open(1, &p), c.open_result);
    if (c.open_result == 0) ops_.close(1);
  }
  ::setenv("KORVAN_AUX", pty.slave_path.c_str(), 1);
  // Type 0x41, refused above, now opens because the auxiliary device has a tty. The other values
  // show that any unknown type, zero and negative included, falls to the same driver. No close is
  // needed between them, as it does nothing there.
  for (int16_t type : {0x41, 0, 0x1234, -1}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(select_serial_driver(&ops_, type), 0);
    EXPECT_EQ(ops_.open(1, &p), 0);
  }
  ::unsetenv("KORVAN_AUX");
  // Only the auxiliary device claims a byte it has not got.
  select_serial_driver(&ops_, 0x41);
  EXPECT_EQ(ops_.rx_count(0), 1);
  EXPECT_EQ(ops_.tx_pending(0), 0);
  EXPECT_EQ(ops_.parity_errors(0), 1);
}

TEST_F(SerialDriver, SerialBiosOpens) {
  struct Case {
    SerialPortParams p;
    int16_t port;
    int result, flags, code;
  };
  // The flags add up bit by bit: 4800 baud with 6 data bits, no parity, 2 stop bits and flow
  // control 2 gives 0x04 + 0x08 + 0x10 = 0x1C. The 0x01 bit appears only for 8 data bits, so 5, 6
  // and 7 look alike.
  const Case cases[] = {
      {params(9600), 0, 0, 0x05, 5},
      {params(19200), 0, 0, 0x05, 6},
      {params(300, 7, 2), 0, 0, 0x06, 0},
      {params(1200, 8, 1, 1, 4), 0, 0, 0x13, 2},
      {params(2400, 5, 0, 1, 1), 0, 0, 0x14, 3},
      {params(4800, 6, 0, 2, 2), 0, 0, 0x1C, 4},
      {params(600, 8, 2, 2, 0), 0, 0, 0x0F, 1},
      {params(38400), 0, -1, -1, -1},
      {params(70000), 0, -1, -1, -1},
      {params(9600), 5, -1, -1, -1},
      {params(9600), -1, -1, -1, -1},
  };
  PtyPair pty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p.baud * 10 + c.port);
    init_fbios_driver_table(&ops_);
    EXPECT_EQ(ops_.open(c.port, &c.p), c.result);
    if (c.result == 0) {
      EXPECT_EQ(bios_block(c.port), std::make_pair(c.flags, c.code));
      ops_.close(c.port);
    }
    // Holds after a close and after a refusal alike: a failed open must leave no port open behind
    // it.
    EXPECT_EQ(serial::serial_bios_port(0), nullptr);
  }
}

TEST_F(SerialDriver, SerialBiosOpenFailsWithEachFailingCall) {
  PtyPair pty;
  const SerialPortParams p = params(9600);
  init_fbios_driver_table(&ops_);
  // These are the three calls whose failure refuses the open, in the order the open makes them.
  for (uint8_t fn : {4, 3, 1}) {
    SCOPED_TRACE(int(fn));
    serial::serial_bios_fail(fn, 1);
    EXPECT_EQ(ops_.open(0, &p), -1);
    serial::serial_bios_fail(fn, 0);
    EXPECT_EQ(serial::serial_bios_port(0), nullptr);
  }
  serial::serial_bios_fail(2, 1);  // the close's result is not looked at
  EXPECT_EQ(ops_.open(0, &p), 0);
}

TEST_F(SerialDriver, SerialBiosCarriesBytesAndLines) {
  PtyPair pty("COM1", true);
  const SerialPortParams p = params(9600);
  init_fbios_driver_table(&ops_);
  ASSERT_EQ(ops_.open(0, &p), 0);
  pty.accept_lines();
  EXPECT_EQ(pty.read_lines_byte(), serial::kDtr | serial::kRts);  // raised by the open
  // The set_dtr slot moves both lines, so RTS drops as well and the peer reads 0.
  ops_.set_dtr(0, 0);
  EXPECT_EQ(pty.read_lines_byte(), 0);

  struct Case {
    uint8_t peer;
    int dsr, cts, carrier;
  };
  for (Case c : {Case{serial::kDsr, 1, 0, 0}, Case{serial::kCts, 0, 1, 0},
                 Case{serial::kDcd, 0, 0, 1}, Case{0, 0, 0, 0}}) {
    SCOPED_TRACE(int(c.peer));
    pty.send_lines(c.peer);
    for (int i = 0;
         i < 1000 && ops_.dsr(0) + ops_.cts(0) + ops_.carrier(0) != c.dsr + c.cts + c.carrier; ++i)
      ::usleep(1000);
    EXPECT_EQ(ops_.dsr(0), c.dsr);
    EXPECT_EQ(ops_.cts(0), c.cts);
    EXPECT_EQ(ops_.carrier(0), c.carrier);
  }

  EXPECT_EQ(ops_.get_byte(0), -1);
  // The two edge values: 0 must not pass for an empty queue, and 0xFF must come back as 255 and
  // not as -1.
  ASSERT_EQ(::write(pty.master, "\0\xff", 2), 2);
  for (int i = 0; i < 1000 && ops_.rx_count(0) < 2; ++i) ::usleep(1000);
  EXPECT_EQ(ops_.rx_count(0), 2);
  EXPECT_EQ(ops_.get_byte(0), 0);
  EXPECT_EQ(ops_.get_byte(0), 0xFF);
  ASSERT_EQ(::write(pty.master, "junk", 4), 4);
  // All four bytes must be in before the flush, which stops as soon as the count is 0; a late byte
  // would survive it.
  for (int i = 0; i < 1000 && ops_.rx_count(0) < 4; ++i) ::usleep(1000);
  ops_.rx_flush(0);
  EXPECT_EQ(ops_.rx_count(0), 0);
  for (int b : {int('O'), int('K'), 0, 0xFF}) EXPECT_EQ(ops_.put_byte(0, int16_t(b)), 0);
  EXPECT_EQ(pty.read_master(4), std::string("OK\0\xff", 4));
  EXPECT_EQ(ops_.tx_pending(0), 0);
  EXPECT_EQ(ops_.tx_free(0), 1);
  ops_.close(0);
  EXPECT_EQ(ops_.put_byte(0, 'x'), -1);
}

TEST_F(SerialDriver, AuxDeviceWaitsForBytesAndWakesWithANulOnAKey) {
  PtyPair pty("COM1", true);
  ::unsetenv("KORVAN_AUX");
  const SerialPortParams p = params(38400);  // ignored
  init_aux_driver_table(&ops_);
  // Opened as port 7 and used as port 0 below: this driver ignores the number.
  ASSERT_EQ(ops_.open(7, &p), 0);
  ASSERT_EQ(::write(pty.master, "\0A", 2), 2);
  EXPECT_EQ(ops_.get_byte(0), 0);
  EXPECT_EQ(ops_.get_byte(0), 'A');
  keys_.type("\x18");
  // The key only ends the wait and is not consumed, so the console still hands it out on the next
  // line.
  EXPECT_EQ(ops_.get_byte(0), 0);  // woken, so the caller sees the key
  EXPECT_EQ(keys_.read_key(), 0x18);
  ASSERT_EQ(::write(pty.master, "B", 1), 1);
  // Gives the byte time to arrive, so that the flush and the close have something they could lose;
  // the read after them shows they did not.
  for (int i = 0; i < 100; ++i) ::usleep(1000);
  ops_.rx_flush(0);  // does nothing
  ops_.close(0);     // nor this
  EXPECT_EQ(ops_.get_byte(0), 'B');
  EXPECT_EQ(ops_.put_byte(0, 'z'), 0);
  EXPECT_EQ(pty.read_master(1), "z");
  pty.accept_lines();
  pty.send_lines(serial::kDcd);
  for (int i = 0; i < 1000 && ops_.carrier(0) == 0; ++i) ::usleep(1000);
  EXPECT_EQ(ops_.carrier(0), 1);
  pty.send_lines(0);
  for (int i = 0; i < 1000 && ops_.carrier(0) == 1; ++i) ::usleep(1000);
  EXPECT_EQ(ops_.carrier(0), 0);
  // DSR and CTS are constants for this driver and stay 1 although the peer has just dropped its
  // lines.
  EXPECT_EQ(ops_.dsr(0), 1);
  EXPECT_EQ(ops_.cts(0), 1);
}

TEST_F(SerialDriver, AuxDeviceHangupEndsTheWaitAndDropsTheCarrier) {
  PtyPair pty;
  ::unsetenv("KORVAN_AUX");
  init_aux_driver_table(&ops_);
  // No open came before this: asking for the carrier is enough to reach the tty.
  EXPECT_EQ(ops_.carrier(0), 1);  // a pty without a line socket: on
  pty.close_master();
  // No byte or key is waiting, so the hang-up alone must end this read, which would otherwise
  // block.
  EXPECT_EQ(ops_.get_byte(0), 0);
  EXPECT_EQ(ops_.carrier(0), 0);
}

}  // namespace
}  // namespace korvan
