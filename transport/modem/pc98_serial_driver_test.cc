#include "transport/modem/pc98_serial_driver.h"

#include <gtest/gtest.h>

#include "transport/modem/uart_driver_fixture.h"

namespace korvan {
namespace {

using serial::hw::machine;
using testing::uart_params;

// The parameters at a fixed place for the open to read.
const SerialPortParams* params_of(const SerialPortParams& p) {
  static SerialPortParams kept;
  kept = p;
  return &kept;
}

class Pc98Driver : public ::testing::Test, public testing::UartFixture {
 protected:
  void SetUp() override { set_up(testing::kUartChannels[0]); }
  void TearDown() override {
    for (int16_t c = 0; c < 3; ++c) pc98_close(c);
    tear_down();
  }
};

TEST_F(Pc98Driver, TheRateProgramsCounterTwo) {
  struct Case {
    bool select_124800;
    uint32_t baud;
    uint32_t divisor;
    int mode;
  };
  const Case cases[] = {
      {false, 9600, 16, 3}, {true, 9600, 13, 3},   {false, 51200, 3, 2},
      {false, 300, 512, 3}, {false, 115200, 1, 3}, {true, 38400, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    machine().set_clock_select(c.select_124800);
    open(uart_params(0, c.baud));
    EXPECT_EQ(machine().timer().divisor(), c.divisor);
    EXPECT_EQ(machine().timer().mode(), c.mode);
    int loads = machine().timer().loads();
    pc98_set_baud(0, 0);  // the last rate again
    EXPECT_EQ(machine().timer().loads(), loads + 1);
    EXPECT_EQ(machine().timer().divisor(), c.divisor);
    pc98_set_baud(1, 1200);
    pc98_set_baud(2, 1200);
    EXPECT_EQ(machine().timer().loads(), loads + 1);
    pc98_close(0);
  }
  EXPECT_TRUE(machine().stray_writes().empty());
}

TEST_F(Pc98Driver, TheModeByteAndTheFirstCommand) {
  struct Case {
    int16_t data, parity, stop, factor;
    uint8_t mode;
  };
  const Case cases[] = {
      {8, 0, 1, 16, 0x4E}, {7, 2, 2, 16, 0xFA}, {5, 1, 15, 1, 0x91},
      {6, 0, 1, 64, 0x47}, {9, 3, 3, 0, 0x4E},
  };
  for (int16_t channel = 0; channel < 3; ++channel) {
    for (const Case& c : cases) {
      SCOPED_TRACE(channel * 1000 + c.mode);
      ASSERT_EQ(
          pc98_open(channel, params_of(uart_params(0, 9600, c.data, c.parity, c.stop, c.factor))),
          0);
      EXPECT_EQ(machine().usart(channel).mode(), c.mode);
      EXPECT_EQ(machine().usart(channel).state(), serial::hw::I8251::State::kCommand);
      EXPECT_EQ(machine().usart(channel).command(), 0x26);  // the error reset acted once
      EXPECT_EQ(pc98_channel(channel)->command_shadow, 0x26);
      pc98_close(channel);
    }
  }
}

// Vector, controller and mask by channel and by the level the board
// reports; closing puts the mask bit and the vector back as found.
TEST_F(Pc98Driver, VectorAndMaskByLevel) {
  struct Case {
    int16_t channel;
    int level;
    uint8_t vector;
    uint16_t mask_port;
    uint8_t mask;
  };
  const Case cases[] = {
      {0, 0, 0x0C, 0x02, 0x10}, {1, 0, 0x0B, 0x02, 0x08}, {1, 1, 0x0D, 0x02, 0x20},
      {1, 2, 0x0E, 0x02, 0x40}, {1, 3, 0x11, 0x0A, 0x02}, {2, 0, 0x0B, 0x02, 0x08},
      {2, 1, 0x12, 0x0A, 0x04}, {2, 2, 0x14, 0x0A, 0x10}, {2, 3, 0x15, 0x0A, 0x20},
  };
  const dos::FarPtr found{0x1234, 0x5678};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel * 10 + c.level);
    machine().set_ext_level(c.channel, c.level);
    dos::set_vector(c.vector, found);
    uint8_t master = serial::hw::inp(0x02), slave = serial::hw::inp(0x0A);
    ASSERT_EQ(pc98_open(c.channel, params_of(uart_params())), 0);
    EXPECT_EQ(pc98_channel(c.channel)->vector, c.vector);
    EXPECT_FALSE(dos::get_vector(c.vector) == found);
    EXPECT_EQ(serial::hw::inp(c.mask_port), (c.mask_port == 0x02 ? master : slave) & ~c.mask);
    EXPECT_EQ(pc98_channel(c.channel)->saved_vector, found);
    pc98_close(c.channel);
    EXPECT_EQ(dos::get_vector(c.vector), found);
    EXPECT_EQ(serial::hw::inp(0x02), master);
    EXPECT_EQ(serial::hw::inp(0x0A), slave);
    EXPECT_EQ(pc98_channel(c.channel)->rx_buffer, nullptr);
    // The channel's interrupt sources are off again.
    if (c.channel == 0) {
      EXPECT_EQ(serial::hw::inp(0x35) & 0x05, 0);
    } else {
      EXPECT_EQ(machine().ext_board(c.channel).enables(), 0);
    }
  }
  EXPECT_TRUE(machine().stray_writes().empty());
}

TEST_F(Pc98Driver, RefusalsAndAChannelNeverOpened) {
  EXPECT_EQ(pc98_open(3, params_of(uart_params())), -1);
  EXPECT_EQ(pc98_open(-1, params_of(uart_params())), -1);
  SerialPortParams big = uart_params();
  big.rx_size = 8192;
  EXPECT_EQ(pc98_open(0, &big), -1);
  SerialPortParams odd = uart_params();
  odd.tx_size = 1000;
  EXPECT_EQ(pc98_open(0, &odd), -1);
  EXPECT_EQ(pc98_channel(0)->rx_buffer, nullptr);
  uint8_t master = serial::hw::inp(0x02);
  pc98_close(1);
  EXPECT_EQ(serial::hw::inp(0x02), master);
  EXPECT_EQ(machine().ext_board(1).enables(), 0);
  EXPECT_EQ(machine().usart(1).state(), serial::hw::I8251::State::kMode);
  EXPECT_TRUE(machine().stray_writes().empty());
}

// At most one byte per transmit interrupt, and the service routine leaves
// although the 8251 reports TxRDY again at once.
TEST_F(Pc98Driver, OneTransmitStepPerInterrupt) {
  for (int16_t channel = 0; channel < 3; ++channel) {
    SCOPED_TRACE(channel);
    ASSERT_EQ(pc98_open(channel, params_of(uart_params())), 0);
    settle();
    uint64_t before = machine().dispatches();
    SerialDriverOps& o = ops_;
    for (char b : std::string("hello")) ASSERT_EQ(o.put_byte(channel, b), 0);
    settle();
    EXPECT_EQ(lines_[channel].sent, "hello");
    EXPECT_EQ(machine().usart(channel).spins(), 0);
    // The first byte went from the main flow; each other one, and the
    // final switch-off of the transmitter, took an interrupt.
    EXPECT_GE(machine().dispatches() - before, 5u);
    EXPECT_EQ(pc98_channel(channel)->command_shadow & 0x01, 0);
    pc98_close(channel);
  }
}

// A peer whose byte comes at one chosen service of the machine inside the
// service routine, counted while the transmitter stands enabled and empty.
class LandingLine : public serial::hw::MemoryLine {
 public:
  LandingLine(int16_t channel, int at) : channel_(channel), at_(at) {}
  void advance(uint64_t) override {
    const serial::hw::I8251& u = machine().usart(channel_);
    if (at_ > 0 && !machine().interrupts_enabled() && (u.command() & 0x01) && u.txe() && --at_ == 0)
      send("!");
  }
  bool landed() const { return at_ == 0; }
  void disarm() {
    if (at_ > 0) at_ = -1;
  }

 private:
  int16_t channel_;
  int at_;
};

// A late service finds the transmitter empty, so the routine's one byte
// goes straight to the shift register and TxRDY is back at once; a byte
// received just then holds the request line up through that write, so
// the controller sees no new edge. Wherever the byte lands, the routine
// must leave an edge behind: sending and receiving go on.
TEST_F(Pc98Driver, ALateServiceWithAByteLandingKeepsInterrupting) {
  const uint64_t ct = 1041666;  // 10 bits at 9600
  for (int16_t channel = 0; channel < 3; ++channel) {
    for (int at = 1; at <= 8; ++at) {
      SCOPED_TRACE(channel * 100 + at);
      LandingLine peer(channel, at);
      machine().set_line(channel + 1, &peer);
      ASSERT_EQ(pc98_open(channel, params_of(uart_params())), 0);
      settle();
      for (char b : std::string("ABCDEFGH")) ASSERT_EQ(ops_.put_byte(channel, b), 0);
      clock_.now += 3 * ct;  // the host comes back late
      ops_.tx_pending(channel);
      settle();
      peer.disarm();
      peer.send("tail");
      for (char b : std::string("hello")) ASSERT_EQ(ops_.put_byte(channel, b), 0);
      settle();
      kick();
      EXPECT_EQ(peer.sent, "ABCDEFGHhello");
      std::string got;
      while (ops_.rx_count(channel) > 0) got += char(ops_.get_byte(channel));
      EXPECT_EQ(got, peer.landed() ? "!tail" : "tail");
      EXPECT_EQ(ops_.overrun_errors(channel), 0);
      pc98_close(channel);
      machine().set_line(channel + 1, &lines_[channel]);
    }
  }
}

}  // namespace
}  // namespace korvan
