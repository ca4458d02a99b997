/*
 * Exercises the serial BIOS and the auxiliary device end to end over pseudo-terminals. A PtyPair
 * maps its slave through environment variables, so it has to exist before a port is opened; the
 * test then acts as the remote side through the master end or the line socket. Calls go through
 * call(), which fills a BiosRegs and returns it as the service left it. The service keeps its
 * state in statics, so the fixture clears it after each test.
 */
#include "platform/serial/serial_bios.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/serial/line_wait.h"
#include "platform/serial/pty_pair.h"

namespace serial {
namespace {

using testing::PtyPair;

// The result starts out as the input registers: a function that does not set DX hands back the
// `dx` passed in, so check AH before trusting a returned value.
BiosRegs call(uint8_t fn, uint8_t port = 0, uint16_t dx = 0, uint8_t* block = nullptr) {
  BiosRegs r;
  r.ah = fn;
  r.al = port;
  r.dx = dx;
  r.block = block;
  serial_bios_int9b(r);
  return r;
}

// Runs after the test body's locals are gone, so the PtyPair has already closed its master by the
// time the ports are reset here.
class SerialBios : public ::testing::Test {
 protected:
  void TearDown() override {
    serial_bios_reset();
    aux_close();
  }
  // Sets the block's line flags and rate code and starts port 0.
  void start(uint8_t flags, uint8_t rate) {
    // Function 4 fills the whole array first, so the bytes beyond 0 and 1 go back through function
    // 3 unchanged instead of uninitialised.
    uint8_t block[kBiosBlockSize];
    ASSERT_EQ(call(4, 0, 0, block).ah, 0);
    block[0] = flags;
    block[1] = rate;
    ASSERT_EQ(call(3, 0, 0, block).ah, 0);
    ASSERT_EQ(call(1).ah, 0);
  }
};

TEST_F(SerialBios, BlockBytesProgramTheTty) {
  struct Case {
    uint8_t flags, rate;
    speed_t speed;
    tcflag_t size, parity;
    bool two_stop, rtscts;
  };
  // Flags 0x1D combine bit 0 (eight bits), bit 2 alone (no parity), bit 3 (two stop bits) and bit
  // 4 (RTS/CTS); 0x0C is bits 2 and 3, so seven bits, no parity and two stop bits.
  const Case cases[] = {
      {0x05, 5, B9600, CS8, 0, false, false},
      {0x00, 0, B300, CS7, 0, false, false},
      {0x03, 6, B19200, CS8, PARENB | PARODD, false, false},
      {0x06, 2, B1200, CS7, PARENB, false, false},
      {0x1D, 3, B2400, CS8, 0, true, true},
      {0x0C, 4, B4800, CS7, 0, true, false},
      {0x01, 1, B600, CS8, 0, false, false},
  };
  PtyPair pty;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flags));
    start(c.flags, c.rate);
    struct termios t;
    ASSERT_TRUE(serial_bios_port(0)->termios_now(&t));
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    // The character size and parity a pty cannot hold, seen in the decoding.
    uint8_t block[kBiosBlockSize] = {c.flags, c.rate};
    LineFormat f;
    ASSERT_TRUE(bios_block_format(block, &f));
    EXPECT_EQ(f.data_bits, c.size == CS8 ? 8 : 7);
    EXPECT_EQ(f.parity, c.parity == 0         ? Parity::kNone
                        : (c.parity & PARODD) ? Parity::kOdd
                                              : Parity::kEven);
    // Closes the port so that the next case opens the tty afresh instead of reprogramming an open
    // one.
    call(2);
    EXPECT_EQ(serial_bios_port(0), nullptr);
  }
}

TEST_F(SerialBios, BlockKeepsItsOtherBytesAndRefusesUnknownRates) {
  uint8_t block[kBiosBlockSize];
  ASSERT_EQ(call(4, 2, 0, block).ah, 0);
  EXPECT_EQ(block[0], 0x05);  // eight bits, no parity, one stop bit
  EXPECT_EQ(block[1], 5);     // 9600
  // Fills the bytes the service does not interpret with a varying pattern, so a lost or shifted
  // byte shows in the comparison.
  for (size_t i = 2; i < kBiosBlockSize; ++i) block[i] = uint8_t(i * 7);
  block[1] = 6;
  ASSERT_EQ(call(3, 2, 0, block).ah, 0);
  uint8_t again[kBiosBlockSize];
  ASSERT_EQ(call(4, 2, 0, again).ah, 0);
  EXPECT_EQ(0, std::memcmp(block, again, kBiosBlockSize));
  // 7 is the first code past the rate table. The refused block must not replace the stored one, so
  // the copy read back still has rate 6.
  block[1] = 7;
  EXPECT_NE(call(3, 2, 0, block).ah, 0);
  ASSERT_EQ(call(4, 2, 0, again).ah, 0);
  EXPECT_EQ(again[1], 6);
}

TEST_F(SerialBios, OpensByPortNumber) {
  struct Case {
    uint8_t fn, port;
    bool mapped;
    uint8_t ah;
  };
  PtyPair pty("COM2");
  ::unsetenv("KORVAN_COM1");
  // The cases run in order on shared state: the first starts port 1, and the later rejected calls
  // on port 1 must leave it open for the check after the loop.
  const Case cases[] = {
      {1, 1, true, 0},                             // port 1 is COM2
      {1, 0, false, 3},                            // COM1 unmapped
      {1, 5, false, 0x80},                         // beyond the service
      {5, 3, false, 2},                            // not started
      {6, 4, false, 2},    {0x0A, 1, true, 0x80},  // no such function
      {0, 1, true, 0x80},
  };
  for (const Case& c : cases) {
    // Function and port in one number: function 0x0A on port 1 traces as 1001.
    SCOPED_TRACE(int(c.fn) * 100 + c.port);
    EXPECT_EQ(call(c.fn, c.port).ah, c.ah);
  }
  EXPECT_NE(serial_bios_port(1), nullptr);
  EXPECT_EQ(serial_bios_port(0), nullptr);
}

TEST_F(SerialBios, BytesAndCountsBothWays) {
  PtyPair pty;
  start(0x05, 5);
  EXPECT_EQ(call(6).ah, 1);  // nothing waiting
  EXPECT_EQ(call(5).dx, 0);
  // Values a tty not in raw mode could alter or swallow: 0x11 is the XON character, and 0xFF is
  // doubled when PARMRK is set.
  ASSERT_EQ(::write(pty.master, "\x00\xff\x11", 3), 3);
  // The bytes may take a moment to cross the pty, so the count is polled for about a second before
  // it is checked.
  for (int i = 0; i < 1000 && call(5).dx < 3; ++i) ::usleep(1000);
  EXPECT_EQ(call(5).dx, 3);
  for (int want : {0x00, 0xFF, 0x11}) {
    BiosRegs r = call(6);
    EXPECT_EQ(r.ah, 0);
    EXPECT_EQ(r.dl(), want);
  }
  // Covers every byte value, among them 0x0A, which output processing could turn into CR LF.
  for (int b = 0; b < 256; ++b) ASSERT_EQ(call(7, 0, uint16_t(b)).ah, 0);
  std::string got = pty.read_master(256);
  ASSERT_EQ(got.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(uint8_t(got[size_t(b)]), b);
  EXPECT_EQ(call(0x10).dx, 0);
}

TEST_F(SerialBios, ModemLinesThroughFunctionsEightAndNine) {
  PtyPair pty("COM1", true);
  start(0x05, 5);
  pty.accept_lines();
  // The line socket carries a byte only when the state changes, so the three calls ask for three
  // different states and each has its own byte to read.
  call(8, 0, 0x22);
  EXPECT_EQ(pty.read_lines_byte(), kDtr | kRts);
  call(8, 0, 0x02);
  EXPECT_EQ(pty.read_lines_byte(), kDtr);
  call(8, 0, 0x00);
  EXPECT_EQ(pty.read_lines_byte(), 0);
  struct Case {
    uint8_t peer, bh, bl;
  };
  for (Case c : {Case{kDsr, 0x80, 0}, Case{kCts, 0, 0x02}, Case{kDcd, 0x40, 0}, Case{kRi, 0x20, 0},
                 Case{kPeerLines, 0xE0, 0x02}, Case{0, 0, 0}}) {
    SCOPED_TRACE(int(c.peer));
    pty.send_lines(c.peer);
    BiosRegs r;
    // The peer's byte arrives asynchronously, so function 9 is repeated until the expected
    // registers appear or the tries run out; the checks below then report the last answer.
    for (int i = 0; i < 1000; ++i, ::usleep(1000)) {
      r = call(9);
      if (r.bh == c.bh && r.bl == c.bl) break;
    }
    EXPECT_EQ(r.ah, 0);
    EXPECT_EQ(r.bh, c.bh);
    EXPECT_EQ(r.bl, c.bl);
  }
}

TEST_F(SerialBios, InjectedFaultsReturnWithoutActing) {
  PtyPair pty;
  serial_bios_fail(1, 0x42);
  EXPECT_EQ(call(1).ah, 0x42);
  EXPECT_EQ(serial_bios_port(0), nullptr);
  serial_bios_fail(1, 0);
  EXPECT_EQ(call(1).ah, 0);
  serial_bios_fail(7, 1);
  EXPECT_EQ(call(7, 0, 'a').ah, 1);
  // Nothing was sent, so read_master() waits out its one-second poll and returns an empty string.
  EXPECT_EQ(pty.read_master(1), "");
}

TEST_F(SerialBios, AuxKeepsTheTtysOwnFormat) {
  PtyPair pty;
  // Gives the tty a speed and stop bits of its own through a separate descriptor, so the test can
  // tell settings that were kept from ones the port programmed.
  int probe = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  struct termios t;
  ASSERT_EQ(::tcgetattr(probe, &t), 0);
  cfsetospeed(&t, B2400);
  cfsetispeed(&t, B2400);
  t.c_cflag |= CSTOPB;
  ASSERT_EQ(::tcsetattr(probe, TCSANOW, &t), 0);
  ::close(probe);
  ::unsetenv("KORVAN_AUX");
  SerialPort* p = aux_port();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->termios_now(&t));
  EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  // Raw mode is the one change made on opening: echo, line editing and HUPCL go, while speed and
  // stop bits stay.
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
}

TEST_F(SerialBios, AuxInputBlocksForABytePassesItsOutputAndWakesOnKeyOrHangup) {
  console::FakeConsole keys;
  console::set_backend(&keys);
  PtyPair pty;
  ::unsetenv("KORVAN_AUX");
  // The literal is a zero byte followed by 'A'. Zero must come back as data, distinct from the -1
  // that means no byte.
  ASSERT_EQ(::write(pty.master, "\0A", 2), 2);
  EXPECT_EQ(dos_aux_input(), 0);
  EXPECT_EQ(dos_aux_input(), 'A');
  for (int b = 0; b < 256; ++b) ASSERT_TRUE(dos_aux_output(uint8_t(b)));
  EXPECT_EQ(pty.read_master(256).size(), 256u);
  // With no byte waiting, the key ends the wait. It is not consumed, so read_key() still finds
  // 0x18.
  keys.type("\x18");
  EXPECT_EQ(dos_aux_input(), -1);
  EXPECT_EQ(keys.read_key(), 0x18);
  pty.close_master();
  EXPECT_EQ(dos_aux_input(), -1);
  EXPECT_FALSE(dos_aux_output('x'));
  // The backend is a local object, so it must be detached before the test returns.
  console::set_backend(nullptr);
}

}  // namespace
}  // namespace serial
