#include "platform/serial/i8251.h"

#include <gtest/gtest.h>

#include <vector>

namespace serial::hw {
namespace {

constexpr uint64_t kT0 = 1000000000;

TEST(I8251, TheResetSequenceReachesTheModeFromEveryState) {
  using S = I8251::State;
  struct Case {
    const char* from;
    std::vector<uint8_t> before;  // command-port writes that reach the state
    S state;
  };
  const Case cases[] = {
      {"mode", {}, S::kMode},
      {"first sync character", {0x00}, S::kSync1},
      {"second sync character", {0x00, 0x16}, S::kSync2},
      {"single sync mode", {0x80}, S::kSync1},
      {"command", {0x4E}, S::kCommand},
      {"command after sync", {0x00, 0x16, 0x16}, S::kCommand},
      {"command with the transmitter on", {0x4E, 0x37}, S::kCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    I8251 u;
    for (uint8_t v : c.before) u.write_command(v, kT0);
    ASSERT_EQ(u.state(), c.state);
    for (uint8_t v : {0x00, 0x00, 0x00, 0x40}) u.write_command(v, kT0);
    EXPECT_EQ(u.state(), S::kMode);
    EXPECT_EQ(u.command(), 0);
    u.write_command(0x4E, kT0);
    EXPECT_EQ(u.state(), S::kCommand);
    EXPECT_EQ(u.mode(), 0x4E);
  }
}

TEST(I8251, TheModeGivesFormatAndCharacterTime) {
  struct Case {
    uint8_t mode;
    uint32_t divisor;
    uint32_t baud;
    int data, stop;
    Parity parity;
    bool exact;
    uint64_t char_ns;
  };
  const uint64_t clock = uint64_t{153600} * 16;
  const Case cases[] = {
      {0x4E, 16, 9600, 8, 1, Parity::kNone, true, 1041666},  // 10 bits
      {0xFA, 16, 9600, 7, 2, Parity::kEven, true, 1145833},  // 11 bits
      {0x5E, 1, 153600, 8, 1, Parity::kOdd, true, 71614},    // 11 bits
      {0x4F, 16, 153600 / 16 * 16 / 64, 8, 1, Parity::kNone, true, 4166666},
      {0x8E, 16, 9600, 8, 1, Parity::kNone, false, 1093750},  // 1.5 stop bits
      {0x4E, 7, 21942, 8, 1, Parity::kNone, false, 455729},   // no whole rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    I8251 u;
    u.set_clock(clock, c.divisor);
    u.write_command(c.mode, kT0);
    LineFormat f;
    EXPECT_EQ(u.format(&f), c.exact);
    EXPECT_EQ(f.baud, c.baud);
    EXPECT_EQ(f.data_bits, c.data);
    EXPECT_EQ(f.stop_bits, c.stop);
    EXPECT_EQ(f.parity, c.parity);
    EXPECT_EQ(u.char_ns(), c.char_ns);
  }
  // A chip without a clock runs at the line's rate, whatever the factor.
  I8251 ext;
  ext.set_clock(0, 1);
  ext.set_own_rate(38400);
  ext.write_command(0x4E, kT0);
  LineFormat f;
  EXPECT_TRUE(ext.format(&f));
  EXPECT_EQ(f.baud, 38400u);
}

// Status bits over time: TxRDY is back as soon as the byte moved to the
// shift register; TxE only once the character left.
TEST(I8251, TheTransmitterIsDoubleBuffered) {
  MemoryLine line;
  I8251 u;
  u.set_clock(uint64_t{153600} * 16, 16);
  u.write_command(0x4E, kT0);
  u.write_command(0x37, kT0);
  const uint64_t ct = u.char_ns();
  EXPECT_EQ(u.read_status(kT0) & 0x05, 0x05);
  u.write_data('a', kT0);
  EXPECT_EQ(u.read_status(kT0) & 0x05, 0x00);
  EXPECT_FALSE(u.txrdy_pin());
  u.advance(kT0, &line, true);
  EXPECT_EQ(u.read_status(kT0) & 0x05, 0x01);  // ready again, not empty
  EXPECT_TRUE(u.txrdy_pin());
  u.write_data('b', kT0);
  u.advance(kT0 + ct - 1, &line, true);
  EXPECT_EQ(line.sent, "");
  u.advance(kT0 + ct, &line, true);
  EXPECT_EQ(line.sent, "a");
  EXPECT_EQ(u.read_status(kT0) & 0x05, 0x01);  // b is shifting
  u.advance(kT0 + 2 * ct, &line, true);
  EXPECT_EQ(line.sent, "ab");
  EXPECT_EQ(u.read_status(kT0) & 0x05, 0x05);
  // With the transmitter off a byte waits in the buffer.
  u.write_command(0x36, kT0);
  u.write_data('c', kT0);
  u.advance(kT0 + 5 * ct, &line, true);
  EXPECT_EQ(line.sent, "ab");
  EXPECT_FALSE(u.txrdy_pin());
}

TEST(I8251, ReceiverErrorsAndErrorReset) {
  MemoryLine line;
  I8251 u;
  u.set_clock(uint64_t{153600} * 16, 16);
  u.write_command(0x4E, kT0);
  u.write_command(0x16, kT0);  // receive enable, error reset
  const uint64_t ct = u.char_ns();
  line.send("xy");
  line.send("p", kParityError);
  line.send("f", kFramingError);
  u.advance(kT0, &line, true);
  EXPECT_EQ(u.read_status(kT0) & 0x3A, 0x02);
  // The next character one character time later, over the unread one.
  u.advance(kT0 + ct / 2, &line, true);
  EXPECT_EQ(line.to_chip.size(), 3u);
  u.advance(kT0 + ct, &line, true);
  EXPECT_EQ(u.read_status(kT0) & 0x3A, 0x12);
  EXPECT_EQ(u.read_data(kT0), 'y');
  u.write_command(0x16, kT0);
  EXPECT_EQ(u.read_status(kT0) & 0x3A, 0x00);
  u.advance(kT0 + 2 * ct, &line, true);
  EXPECT_EQ(u.read_status(kT0) & 0x3A, 0x0A);
  EXPECT_EQ(u.read_data(kT0), 'p');
  u.advance(kT0 + 3 * ct, &line, true);
  EXPECT_EQ(u.read_status(kT0) & 0x3A, 0x2A);  // parity stays until reset
  // Without the receive enable nothing is taken from the line.
  u.write_command(0x10, kT0);
  line.send("z");
  u.advance(kT0 + 10 * ct, &line, true);
  EXPECT_EQ(line.to_chip.size(), 1u);
}

TEST(I8251, DsrAndTheLinesFollowTheCommand) {
  I8251 u;
  u.write_command(0x4E, kT0);
  u.attach_dsr(kDsr);
  EXPECT_EQ(u.read_status(kT0) & 0x80, 0x80);
  u.attach_dsr(kCts);
  EXPECT_EQ(u.read_status(kT0) & 0x80, 0x00);
  u.write_command(0x22, kT0);
  EXPECT_EQ(u.output_lines(), kDtr | kRts);
  u.write_command(0x02, kT0);
  EXPECT_EQ(u.output_lines(), kDtr);
}

// A service routine that reads the status for ever while the transmitter
// is ready and enabled is caught: the chip ends it and counts a spin.
TEST(I8251, AStatusLoopThatNeverWritesIsCaught) {
  I8251 u;
  u.write_command(0x4E, kT0);
  u.write_command(0x01, kT0);
  int reads = 0;
  while ((u.read_status(kT0) & 0x01) && reads < 10 * I8251::kSpinReads) ++reads;
  EXPECT_EQ(reads, I8251::kSpinReads);
  EXPECT_EQ(u.spins(), 1);
}

}  // namespace
}  // namespace serial::hw
