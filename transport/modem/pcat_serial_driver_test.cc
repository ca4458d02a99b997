#include "transport/modem/pcat_serial_driver.h"

#include <gtest/gtest.h>

#include "transport/modem/uart_driver_fixture.h"

namespace korvan {
namespace {

using serial::hw::machine;
using testing::uart_params;

class PcatDriver : public ::testing::Test, public testing::UartFixture {
 protected:
  void SetUp() override { set_up(testing::kUartChannels[3]); }
  void TearDown() override {
    pcat_close(0);
    pcat_close(1);
    tear_down();
  }
};

TEST_F(PcatDriver, DivisorAndLineControl) {
  struct Case {
    SerialPortParams p;
    uint32_t divisor;
    uint8_t lcr;
  };
  const Case cases[] = {
      {uart_params(0, 9600), 12, 0x03},          {uart_params(0, 19200), 6, 0x03},
      {uart_params(0, 300), 384, 0x03},          {uart_params(0, 115200), 1, 0x03},
      {uart_params(0, 230400), 65536, 0x03},  // divisor 0: no division by zero
      {uart_params(0, 9600, 8, 0, 2), 12, 0x07}, {uart_params(0, 9600, 8, 0, 15), 12, 0x07},
      {uart_params(0, 9600, 7, 2, 1), 12, 0x1A}, {uart_params(0, 9600, 5, 1, 1), 12, 0x08},
      {uart_params(0, 9600, 6, 0, 1), 12, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p.baud * 100 + c.lcr);
    ASSERT_EQ(pcat_open(0, &c.p), 0);
    EXPECT_EQ(machine().uart(0).divisor(), c.divisor);
    EXPECT_EQ(machine().uart(0).lcr(), c.lcr);
    EXPECT_EQ(machine().uart(0).ier(), 0x03);
    EXPECT_EQ(machine().uart(0).mcr(), 0x0B);
    pcat_set_baud(0, 0);  // the last rate again
    EXPECT_EQ(machine().uart(0).divisor(), c.divisor);
    EXPECT_EQ(machine().uart(0).lcr(), c.lcr);
    pcat_close(0);
  }
  // 300 bps: the high byte then the low byte of 384.
  SerialPortParams p = uart_params(0, 300);
  ASSERT_EQ(pcat_open(1, &p), 0);
  serial::hw::outp(0x2F8 + 3, 0x83);
  EXPECT_EQ(serial::hw::inp(0x2F8 + 1), 0x01);
  EXPECT_EQ(serial::hw::inp(0x2F8 + 0), 0x80);
  serial::hw::outp(0x2F8 + 3, 0x03);
  EXPECT_TRUE(machine().stray_writes().empty());
}

// Vector and mask by the base the BIOS data area holds; closing puts both
// back and drops OUT2 alone.
TEST_F(PcatDriver, VectorAndMaskByBaseAndClose) {
  struct Case {
    int16_t channel;
    uint16_t base;
    uint8_t vector, mask;
  };
  const Case cases[] = {
      {0, 0x3F8, 0x0C, 0x10}, {1, 0x2F8, 0x0B, 0x08}, {0, 0x2F8, 0x0B, 0x08},
      {1, 0x3F8, 0x0C, 0x10}, {0, 0x3E8, 0x0B, 0x08},
  };
  const dos::FarPtr found{0x0042, 0x0F00};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    machine().set_com_base(c.channel, c.base);
    dos::set_vector(c.vector, found);
    uint8_t imr = serial::hw::inp(0x21);
    SerialPortParams p = uart_params();
    ASSERT_EQ(pcat_open(c.channel, &p), 0);
    EXPECT_EQ(pcat_channel(c.channel)->base_port, c.base);
    EXPECT_EQ(serial::hw::inp(0x21), imr & ~c.mask);
    EXPECT_FALSE(dos::get_vector(c.vector) == found);
    pcat_close(c.channel);
    EXPECT_EQ(serial::hw::inp(0x21), imr);
    EXPECT_EQ(dos::get_vector(c.vector), found);
    if (c.base != 0x3E8) {
      const serial::hw::Ns8250& u = machine().uart(c.base == 0x3F8 ? 0 : 1);
      EXPECT_EQ(u.mcr(), 0x03);  // DTR and RTS as they were
      EXPECT_EQ(u.lcr(), 0x00);
      EXPECT_EQ(u.ier(), 0x00);
    }
  }
  machine().set_com_base(0, 0x3F8);
  SerialPortParams p = uart_params();
  ASSERT_EQ(pcat_open(0, &p), 0);
  ops_.set_dtr(0, 0);
  pcat_close(0);
  EXPECT_EQ(machine().uart(0).mcr(), 0x02);
}

// A port the BIOS data area does not know is refused before any write:
// with base 0 the registers would be the DMA controller's.
TEST_F(PcatDriver, AnUninstalledPortIsRefused) {
  machine().set_com_base(0, 0);
  dos::FarPtr before = dos::get_vector(0x0B);
  uint8_t imr = serial::hw::inp(0x21);
  SerialPortParams p = uart_params();
  EXPECT_EQ(pcat_open(0, &p), -1);
  EXPECT_EQ(pcat_open(2, &p), -1);
  EXPECT_EQ(pcat_open(-1, &p), -1);
  pcat_set_baud(0, 9600);
  ops_.set_dtr(0, 1);
  ops_.put_byte(0, 'x');
  pcat_close(0);
  EXPECT_TRUE(machine().stray_writes().empty());
  EXPECT_EQ(pcat_channel(0)->rx_buffer, nullptr);
  EXPECT_EQ(serial::hw::inp(0x21), imr);
  EXPECT_EQ(dos::get_vector(0x0B), before);
  EXPECT_EQ(dos::get_vector(0x0C), dos::FarPtr{});
  EXPECT_EQ(machine().uart(0).mcr(), 0);
}

// The holding-register interrupt keeps a burst going: more than one byte
// per interrupt is fine, each write answered by its own interrupt.
TEST_F(PcatDriver, ABurstRunsFromTheInterrupt) {
  SerialPortParams p = uart_params(0, 115200);
  ASSERT_EQ(pcat_open(0, &p), 0);
  settle();
  for (int i = 0; i < 500; ++i) ASSERT_EQ(ops_.put_byte(0, int16_t('a' + i % 26)), 0);
  uint64_t t0 = clock_.now;
  // A drain as the transport waits: the first byte went before the rest
  // was queued, so the main flow starts the burst again once the UART is
  // empty; from then on the interrupt keeps it going.
  uint64_t polls = 0;
  while (ops_.tx_pending(0) != 0) {
    ++polls;
    serial::hw::idle_wait(serial::kForever);
  }
  EXPECT_EQ(line().sent.size(), 500u);
  // At the line's pace: 500 characters of 86.8 us and the one gap.
  EXPECT_LE(clock_.now - t0, 501 * 86806ULL);
  EXPECT_GE(clock_.now - t0, 500 * 86805ULL);
  EXPECT_GE(machine().dispatches(), 490u);
  EXPECT_LE(polls, 1100u);
}

}  // namespace
}  // namespace korvan
