/*
 * Drives a SerialPort against a pseudo-terminal instead of hardware and checks what arrives at
 * each end. Most tests build a PtyPair first and then open COM1 through the environment with
 * open1(), so the pty exists before the port and outlives it. Settings are checked by reading
 * termios back, bytes by comparing them with the master side. Bytes and line states do not cross
 * at once, so the port side is polled in bounded loops with short sleeps.
 */
#include "platform/serial/serial_port.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial/pty_pair.h"

namespace serial {
namespace {

using testing::PtyPair;

std::unique_ptr<SerialPort> open1() {
  OpenStatus st;
  auto p = open_com(1, &st);
  EXPECT_EQ(st, OpenStatus::kOk);
  return p;
}

// An unset and an empty variable both count as unmapped; a path that cannot be opened, or that
// opens but is no tty, is a failure instead. Using COM3 leaves the COM1 mapping of the other tests
// alone.
TEST(SerialPortOpen, UnmappedMissingAndNonTtyPortsFail) {
  ::unsetenv("KORVAN_COM3");
  OpenStatus st;
  EXPECT_EQ(open_com(3, &st), nullptr);
  EXPECT_EQ(st, OpenStatus::kUnmapped);
  ::setenv("KORVAN_COM3", "", 1);
  EXPECT_EQ(open_com(3, &st), nullptr);
  EXPECT_EQ(st, OpenStatus::kUnmapped);
  ::setenv("KORVAN_COM3", "/nonexistent/tty", 1);
  EXPECT_EQ(open_com(3, &st), nullptr);
  EXPECT_EQ(st, OpenStatus::kFailed);
  ::setenv("KORVAN_COM3", "/dev/null", 1);  // no tty
  EXPECT_EQ(open_com(3, &st), nullptr);
  EXPECT_EQ(st, OpenStatus::kFailed);
  ::unsetenv("KORVAN_COM3");
}

// The pty itself can be opened, so the failure comes from the line socket.
TEST(SerialPortOpen, LineSocketThatNobodyListensOnFailsTheOpen) {
  PtyPair pty;
  ::setenv("KORVAN_COM1_LINES", "/nonexistent/lines", 1);
  OpenStatus st;
  EXPECT_EQ(open_com(1, &st), nullptr);
  EXPECT_EQ(st, OpenStatus::kFailed);
}

TEST(SerialPortOpen, RawWithoutHangupOnCloseAndRestoredAfter) {
  PtyPair pty;
  struct termios before;
  int probe = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(::tcgetattr(probe, &before), 0);
  // Turned on beforehand so that the port has something to clear and, when the inner block
  // destroys it, something to put back. With the flags already off, both checks could pass without
  // any work being done.
  before.c_cflag |= HUPCL;
  before.c_lflag |= ECHO | ICANON;
  ASSERT_EQ(::tcsetattr(probe, TCSANOW, &before), 0);
  {
    auto port = open1();
    struct termios t;
    ASSERT_TRUE(port->termios_now(&t));
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
  struct termios after;
  ASSERT_EQ(::tcgetattr(probe, &after), 0);
  EXPECT_NE(after.c_cflag & HUPCL, 0u);
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON), tcflag_t(ECHO | ICANON));
  ::close(probe);
}

struct FormatCase {
  LineFormat f;
  speed_t speed;
  tcflag_t size;
  tcflag_t parity;  // PARENB | PARODD bits
  bool two_stop, xon, rtscts;
};
// The 2400 baud row asks for DTR/DSR and expects both flow columns false, because that setting
// never reaches termios.
const FormatCase kFormats[] = {
    {{300, 8, 1, Parity::kNone, Flow::kNone}, B300, CS8, 0, false, false, false},
    {{9600, 7, 1, Parity::kEven, Flow::kNone}, B9600, CS7, PARENB, false, false, false},
    {{19200, 7, 2, Parity::kOdd, Flow::kXonXoff}, B19200, CS7, PARENB | PARODD, true, true, false},
    {{115200, 8, 1, Parity::kNone, Flow::kRtsCts}, B115200, CS8, 0, false, false, true},
    {{2400, 5, 2, Parity::kNone, Flow::kDtrDsr}, B2400, CS5, 0, true, false, false},
    {{57600, 6, 1, Parity::kEven, Flow::kNone}, B57600, CS6, PARENB, false, false, false},
};

void expect_format(const FormatCase& c, const struct termios& t, bool whole_cflag) {
  EXPECT_EQ(cfgetospeed(&t), c.speed);
  EXPECT_EQ(cfgetispeed(&t), c.speed);
  if (whole_cflag) {
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity);
  }
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
  // Together the two checks demand both bits or neither: with IXON alone, a row with xon true
  // fails the first and a row with xon false fails the second.
  EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) == tcflag_t(IXON | IXOFF), c.xon);
  EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) == 0, !c.xon);
  EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
}

TEST(SerialPortFormat, EachSettingMapsToTermios) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.f.baud);
    struct termios t {};
    // Stale bits make the conversion clear as well as set: CS7 merely ORed onto CS8 would still
    // read as CS8, and the 300 baud row fails if CRTSCTS survives.
    t.c_cflag = CS8 | HUPCL | CRTSCTS;
    t.c_lflag = ECHO | ICANON;
    ASSERT_TRUE(format_termios(c.f, &t));
    expect_format(c, t, true);
  }
}

// A pty holds its character size at eight bits without parity, so only the
// rest is seen there.
TEST(SerialPortFormat, EachSettingReachesAPty) {
  PtyPair pty;
  auto port = open1();
  // One port takes the rows in turn, so each must also undo the one before: the 115200 row expects
  // the second stop bit and XON/XOFF of the 19200 row to be gone.
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.f.baud);
    ASSERT_TRUE(port->set_format(c.f));
    struct termios t;
    ASSERT_TRUE(port->termios_now(&t));
    expect_format(c, t, false);
  }
}

TEST(SerialPortFormat, ImpossibleFormatsChangeNothing) {
  PtyPair pty;
  auto port = open1();
  // 4800 differs from the rates in the rejected formats, so a rate applied before the data-bit
  // check failed would show below.
  ASSERT_TRUE(port->set_format({4800, 8, 1, Parity::kNone, Flow::kNone}));
  for (LineFormat f : {LineFormat{12345, 8, 1, Parity::kNone, Flow::kNone},
                       LineFormat{9600, 4, 1, Parity::kNone, Flow::kNone},
                       LineFormat{9600, 9, 1, Parity::kNone, Flow::kNone}})
    EXPECT_FALSE(port->set_format(f));
  struct termios t;
  ASSERT_TRUE(port->termios_now(&t));
  EXPECT_EQ(cfgetospeed(&t), speed_t(B4800));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
}

TEST(SerialPortBytes, AllByteValuesPassBothWaysUnchanged) {
  PtyPair pty;
  auto port = open1();
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  for (char c : all) ASSERT_EQ(port->write_byte(uint8_t(c)), 0);
  EXPECT_EQ(pty.read_master(256), all);

  ASSERT_EQ(::write(pty.master, all.data(), all.size()), 256);
  std::string got;
  for (int tries = 0; got.size() < 256 && tries < 1000; ++tries) {
    // The result stays an int so that byte 0xFF reads as 255, distinct from the -1 of an empty
    // queue.
    int b = port->read_byte();
    if (b < 0) {
      ::usleep(1000);
      continue;
    }
    got.push_back(char(b));
  }
  EXPECT_EQ(got, all);
  EXPECT_EQ(port->read_byte(), -1);
  EXPECT_EQ(port->rx_count(), 0);
}

TEST(SerialPortBytes, FlushDropsWhatWasReceived) {
  PtyPair pty;
  auto port = open1();
  ASSERT_EQ(::write(pty.master, "abc", 3), 3);
  // Waits for all three bytes first; a flush that ran before they arrived would drop nothing, and
  // they would turn up afterwards.
  for (int i = 0; i < 100 && port->rx_count() < 3; ++i) ::usleep(1000);
  EXPECT_EQ(port->rx_count(), 3);
  port->flush_input();
  EXPECT_EQ(port->rx_count(), 0);
  EXPECT_EQ(port->read_byte(), -1);
}

TEST(SerialPortLines, WithoutSocketThePeerLinesReadOn) {
  PtyPair pty;
  auto port = open1();
  // RI is inside the mask but expected off: 0x04 | 0x08 | 0x10 gives 0x1C.
  EXPECT_EQ(port->lines() & kPeerLines, kCts | kDsr | kDcd);
  port->set_lines(kDtr | kRts, true);
  EXPECT_EQ(port->lines() & (kDtr | kRts), kDtr | kRts);
}

TEST(SerialPortLines, EachLineBothWaysOverTheSocket) {
  PtyPair pty("COM1", true);
  auto port = open1();
  pty.accept_lines();
  // Ours, one at a time: the peer sees our whole state after each change.
  port->set_lines(kDtr, true);
  EXPECT_EQ(pty.read_lines_byte(), kDtr);
  port->set_lines(kRts, true);
  EXPECT_EQ(pty.read_lines_byte(), kDtr | kRts);
  // Dropping DTR from 0x03 must leave RTS standing, so the next byte is 0x02.
  port->set_lines(kDtr, false);
  EXPECT_EQ(pty.read_lines_byte(), kRts);
  port->set_lines(kRts, false);
  EXPECT_EQ(pty.read_lines_byte(), 0);
  // The peer's, one at a time.
  for (uint8_t line : {kCts, kDsr, kDcd, kRi, uint8_t(0)}) {
    SCOPED_TRACE(int(line));
    pty.send_lines(line);
    uint8_t seen = 0xFF;
    for (int i = 0; i < 1000 && (seen = port->lines() & kPeerLines) != line; ++i) ::usleep(1000);
    EXPECT_EQ(seen, line);
  }
  // A peer that goes away holds no line up.
  pty.send_lines(kCts | kDsr | kDcd);
  // The lines must be seen on before the peer leaves. The loop above ended with all of them off,
  // so the wait for 0 could otherwise succeed without the close being noticed.
  for (int i = 0; i < 1000 && (port->lines() & kDcd) == 0; ++i) ::usleep(1000);
  ::close(pty.peer_lines);
  pty.peer_lines = -1;
  uint8_t seen = 0xFF;
  for (int i = 0; i < 1000 && (seen = port->lines() & kPeerLines) != 0; ++i) ::usleep(1000);
  EXPECT_EQ(seen, 0);
}

TEST(SerialPortLines, ClosedOtherEndIsAHangup) {
  PtyPair pty;
  auto port = open1();
  EXPECT_FALSE(port->hung_up());
  pty.close_master();
  EXPECT_TRUE(port->hung_up());
  EXPECT_EQ(port->write_byte('x'), -1);
}

TEST(SerialPortAux, AuxFollowsComOneUnlessMapped) {
  ::unsetenv("KORVAN_AUX");
  ::unsetenv("KORVAN_AUX_LINES");
  ::setenv("KORVAN_COM1", "/dev/ttyS9", 1);
  ::setenv("KORVAN_COM1_LINES", "/tmp/l1", 1);
  std::string path, lines;
  ASSERT_TRUE(aux_device_path(&path, &lines));
  EXPECT_EQ(path, "/dev/ttyS9");
  EXPECT_EQ(lines, "/tmp/l1");
  ::setenv("KORVAN_AUX", "/dev/ttyUSB0", 1);
  // Setting KORVAN_AUX switches both values: COM1's socket is still in the environment, yet it is
  // not paired with another device's path.
  ASSERT_TRUE(aux_device_path(&path, &lines));
  EXPECT_EQ(path, "/dev/ttyUSB0");
  EXPECT_EQ(lines, "");
  ::unsetenv("KORVAN_AUX");
  ::unsetenv("KORVAN_COM1");
  ::unsetenv("KORVAN_COM1_LINES");
  EXPECT_FALSE(aux_device_path(&path, &lines));
}

}  // namespace
}  // namespace serial
