#include "platform/serial/machine.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/interrupts.h"
#include "platform/serial/pty_pair.h"

namespace serial::hw {
namespace {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console::set_backend(&keys_);
    dos::testing::reset_vectors();
    reset_machine();
    machine().set_clock(&clock_);
    machine().set_reporter(nullptr);
  }
  void TearDown() override {
    reset_machine();
    dos::testing::reset_vectors();
    console::set_backend(nullptr);
  }
  // Installs `handler` on vector `n`.
  void install(uint8_t n, const std::function<void()>& handler) {
    dos::FarPtr at = region_.at(n);
    dos::bind_handler(at, [handler](dos::Registers&) { handler(); });
    dos::set_vector(n, at);
  }
  console::FakeConsole keys_;
  VirtualClock clock_;
  uint8_t code_[256] = {};
  dos::FarRegion region_{code_, sizeof code_};
};

TEST_F(MachineTest, UnmappedPortsReadAllOnesAndStrayWritesAreKept) {
  for (uint16_t port : {0x01, 0x71, 0x3E8, 0x5F, 0xFFFF}) EXPECT_EQ(inp(port), 0xFF) << port;
  outp(0x71, 1);
  outp(0x3F8 + 1, 0);  // a UART register: mapped
  outp(0x35, 0);
  outp(0x3EF, 7);
  auto want = std::vector<std::pair<uint16_t, uint8_t>>{{0x71, 1}, {0x3EF, 7}};
  EXPECT_EQ(machine().stray_writes(), want);
}

TEST_F(MachineTest, SystemPortTimerSelectBoardAndBiosData) {
  // Bit set/reset into port C, and a mode word that leaves it alone.
  for (auto [v, c] : std::vector<std::pair<uint8_t, uint8_t>>{
           {0x05, 0x04}, {0x01, 0x05}, {0x03, 0x07}, {0x04, 0x03}, {0x82, 0x03}, {0x00, 0x02}}) {
    outp(0x37, v);
    EXPECT_EQ(inp(0x35), c) << int(v);
  }
  EXPECT_EQ(inp(0x42) & 0x20, 0);
  machine().set_clock_select(true);
  EXPECT_EQ(inp(0x42) & 0x20, 0x20);
  machine().set_ext_level(1, 3);
  machine().set_ext_level(2, 2);
  // Nothing attached: the signals read inactive (high).
  EXPECT_EQ(inp(0xB0), 0xE3);
  EXPECT_EQ(inp(0xB2), 0xE2);
  EXPECT_EQ(inp(0x33) & 0xE0, 0xE0);
  EXPECT_EQ(bios_word(0), 0x3F8);
  EXPECT_EQ(bios_word(2), 0x2F8);
  EXPECT_EQ(bios_word(4), 0);
  machine().set_com_base(1, 0);
  EXPECT_EQ(bios_word(2), 0);
}

TEST_F(MachineTest, DisabledInterruptsWaitAndEnableDeliversThem) {
  std::vector<int> ran;
  install(0x0C, [&] {
    ran.push_back(4);
    outp(0x20, 0x20);
  });
  install(0x0B, [&] {
    ran.push_back(3);
    outp(0x20, 0x20);
  });
  outp(0x21, 0xE7);  // IRQ3 and IRQ4 open
  disable();
  // Both UARTs raise the holding-register interrupt.
  for (uint16_t base : {0x3F8, 0x2F8}) {
    outp(base + 4, 0x08);
    outp(base + 1, 0x02);
  }
  EXPECT_TRUE(ran.empty());
  // The handlers leave the request raised (they never write the holding
  // register): IRQ3 first, then IRQ4; neither again without a new edge.
  enable();
  EXPECT_EQ(ran, (std::vector<int>{3, 4}));
  service();
  EXPECT_EQ(ran.size(), 2u);
}

// The extension channel on the slave: the handler ends the slave's
// interrupt, reads its in-service register and ends the master's only
// when nothing is left in service there.
TEST_F(MachineTest, CascadedInterruptsAndTheInServiceRead) {
  machine().set_ext_level(1, 3);  // slave IR1, vector 0x11
  machine().set_ext_level(2, 1);  // slave IR2, vector 0x12
  std::vector<int> isr_reads;
  auto slave_handler = [&](uint16_t data) {
    return [&, data] {
      inp(data);
      outp(0x08, 0x20);
      outp(0x08, 0x0B);
      uint8_t isr = inp(0x08);
      isr_reads.push_back(isr);
      if (isr == 0) outp(0x00, 0x20);
    };
  };
  install(0x11, slave_handler(0xB1));
  install(0x12, slave_handler(0xB9));
  MemoryLine com2, com3;
  machine().set_line(2, &com2);
  machine().set_line(3, &com3);
  outp(0x0A, 0xF9);  // slave IR1 and IR2 open; the master's cascade is open
  for (uint16_t cmd : {0xB3, 0xBB}) {
    outp(cmd, 0x4E);
    outp(cmd, 0x04);
  }
  disable();
  outp(0xB0, 0x01);
  outp(0xB2, 0x01);
  com2.send("a");
  com3.send("b");
  service();
  EXPECT_EQ(machine().dispatches(), 0u);
  enable();
  EXPECT_EQ(machine().dispatched(), (std::vector<uint8_t>{0x11, 0x12}));
  EXPECT_EQ(isr_reads, (std::vector<int>{0, 0}));
  EXPECT_EQ(machine().pc98_master().isr(), 0);
  EXPECT_EQ(machine().pc98_slave().isr(), 0);
}

// A slave interrupt whose handler never ends the master's leaves the
// master's cascade in service: lower master levels wait, higher ones not.
TEST_F(MachineTest, AMasterLeftInServiceHoldsBackLowerLevels) {
  machine().set_ext_level(1, 3);
  install(0x11, [] {
    inp(0xB1);
    outp(0x08, 0x20);
  });
  MemoryLine com2;
  machine().set_line(2, &com2);
  outp(0x0A, 0xFD);
  outp(0xB3, 0x4E);
  outp(0xB3, 0x04);
  outp(0xB0, 0x01);
  com2.send("a");
  service();
  EXPECT_EQ(machine().pc98_master().isr(), 0x80);
  EXPECT_EQ(machine().pc98_slave().isr(), 0x00);
}

TEST_F(MachineTest, IdleWaitMovesTheVirtualClockToTheNextCharacter) {
  MemoryLine com1;
  machine().set_line(1, &com1);
  outp(0x3F8 + 3, 0x80);
  outp(0x3F8 + 0, 12);
  outp(0x3F8 + 1, 0);
  outp(0x3F8 + 3, 0x03);
  outp(0x3F8 + 4, 0x0B);
  outp(0x3F8, 'x');
  uint64_t t0 = clock_.now;
  // The write moved the character on before the wait: news to the first
  // wait, which returns at once (a caller restarting an emptied
  // transmitter must not sleep past it); the next wakes as it leaves.
  EXPECT_EQ(idle_wait(kForever), Wake::kLine);
  EXPECT_EQ(clock_.now, t0);
  EXPECT_EQ(com1.sent, "");
  EXPECT_EQ(idle_wait(kForever), Wake::kLine);
  EXPECT_EQ(com1.sent, "x");
  EXPECT_EQ(clock_.now - t0, 1041666u);  // one character at 9600
  EXPECT_EQ(com1.format.baud, 9600u);
  EXPECT_EQ(com1.out, kDtr | kRts);
  // Nothing left to happen and nothing to wake it.
  EXPECT_EQ(idle_wait(kForever), Wake::kDeadline);
  keys_.type("k");
  EXPECT_EQ(idle_wait(kForever), Wake::kKey);
}

// The built-in port on a pty: rate from the 8253 and format from the mode
// byte reach the tty; a rate no tty has is reported once and the chip keeps
// its own timing.
TEST_F(MachineTest, TheBuiltInPortRunsOnItsTty) {
  testing::PtyPair pty("COM1");
  std::vector<std::string> told;
  machine().set_reporter([&](const std::string& s) { told.push_back(s); });
  auto program = [](uint16_t divisor) {
    outp(0x77, 0xB6);
    outp(0x75, uint8_t(divisor));
    outp(0x75, uint8_t(divisor >> 8));
  };
  program(4);        // 38400
  outp(0x32, 0x4E);  // 8 data bits, no parity, 1 stop, x16
  outp(0x32, 0x37);
  outp(0x37, 0x01);  // receive interrupt on: the chip takes its line
  Line* line = machine().attached_line(1);
  ASSERT_NE(line, nullptr);
  struct termios t;
  ASSERT_TRUE(static_cast<TtyLine*>(line)->port().termios_now(&t));
  EXPECT_EQ(cfgetospeed(&t), B38400);
  EXPECT_TRUE(told.empty()) << told[0];
  outp(0x30, 'q');
  EXPECT_EQ(pty.read_master(0), "");
  EXPECT_EQ(idle_wait(kForever), Wake::kLine);  // the write itself
  EXPECT_EQ(idle_wait(kForever), Wake::kLine);
  EXPECT_EQ(pty.read_master(1), "q");
  ASSERT_EQ(::write(pty.master, "r", 1), 1);
  for (int i = 0; i < 100 && !(inp(0x32) & 0x02); ++i) idle_wait(kForever);
  EXPECT_EQ(inp(0x30), 'r');
  program(1);  // 153600 bps
  program(1);
  service();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("153600"), std::string::npos) << told[0];
  ASSERT_TRUE(static_cast<TtyLine*>(line)->port().termios_now(&t));
  EXPECT_EQ(cfgetospeed(&t), B38400);
  EXPECT_EQ(machine().usart(0).char_ns(), 65104u);  // 10 bits at 153600
  // Interrupts off: the line is let go.
  outp(0x37, 0x00);
  EXPECT_EQ(machine().attached_line(1), nullptr);
}

// Between deadlines the chips on a tty are left alone: reads of status
// cost no service of the chips; a write, a character that leaves, and one
// that comes in (the descriptor shows it) each bring the chips up to date.
TEST_F(MachineTest, ChipsOnATtyAreMovedOnOnlyWhenSomethingIsDue) {
  testing::PtyPair pty("COM1");
  const uint16_t com1 = 0x3F8;
  outp(com1 + 3, 0x83);  // divisor latch
  outp(com1 + 0, 12);    // 9600
  outp(com1 + 1, 0);
  outp(com1 + 3, 0x03);
  outp(com1 + 4, 0x0B);  // OUT2: the UART takes its line
  ASSERT_NE(machine().attached_line(1), nullptr);
  service();
  uint64_t before = machine().advances();
  for (int i = 0; i < 1000; ++i) inp(com1 + 5);
  EXPECT_EQ(machine().advances(), before);
  std::string sent = "abc";
  for (char b : sent) {
    while (!(inp(com1 + 5) & 0x20)) ASSERT_EQ(idle_wait(kForever), Wake::kLine);
    outp(com1, uint8_t(b));
  }
  while (!(inp(com1 + 5) & 0x40)) ASSERT_EQ(idle_wait(kForever), Wake::kLine);
  EXPECT_EQ(pty.read_master(3), sent);
  EXPECT_LT(machine().advances() - before, 40u);
  ASSERT_EQ(::write(pty.master, "z", 1), 1);
  for (int i = 0; i < 100 && !(inp(com1 + 5) & 0x01); ++i)
    idle_wait(serial::clock().now_ms() + 100);
  EXPECT_EQ(inp(com1), 'z');
  outp(com1 + 4, 0);
}

// What a run must leave as it found: each controller's mask and each
// serial level's vector; the first change is named.
TEST_F(MachineTest, LeftAsFoundNamesTheFirstMaskOrVectorChanged) {
  struct Case {
    uint16_t mask_port;  // 0: change a vector instead
    uint8_t vector;
    const char* named;
  };
  const Case cases[] = {
      {0x02, 0, "master"},      {0x0A, 0, "slave"},       {0x21, 0, "PC/AT"},
      {0, 0x0C, "vector 0x0C"}, {0, 0x15, "vector 0x15"},
  };
  std::string what;
  EXPECT_TRUE(machine().left_as_found(&what));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    uint8_t old_mask = c.mask_port ? inp(c.mask_port) : 0;
    dos::FarPtr old_vector = dos::get_vector(c.vector);
    if (c.mask_port)
      outp(c.mask_port, old_mask ^ 0x10);
    else
      dos::set_vector(c.vector, dos::FarPtr{0x0010, 0x2000});
    ASSERT_FALSE(machine().left_as_found(&what));
    EXPECT_NE(what.find(c.named), std::string::npos) << what;
    if (c.mask_port)
      outp(c.mask_port, old_mask);
    else
      dos::set_vector(c.vector, old_vector);
    EXPECT_TRUE(machine().left_as_found(&what)) << what;
  }
}

TEST_F(MachineTest, AnUnmappedPortIsReportedOnce) {
  ::unsetenv("KORVAN_COM2");
  std::vector<std::string> told;
  machine().set_reporter([&](const std::string& s) { told.push_back(s); });
  outp(0x2F8 + 4, 0x08);
  outp(0x2F8 + 0, 'a');
  service();
  service();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("KORVAN_COM2"), std::string::npos);
}

}  // namespace
}  // namespace serial::hw
