/*
 * Runs the waits over pseudo-terminals with a fake console. The fixture installs a fake clock, so
 * deadlines pass at once; tests that must really block switch to the system clock themselves.
 */
#include "platform/serial/line_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/console/console.h"
#include "platform/serial/pty_pair.h"

namespace serial {
namespace {

using testing::PtyPair;

class LineWait : public ::testing::Test {
 protected:
  void SetUp() override {
    console::set_backend(&keys_);
    set_clock(&clock_);
  }
  void TearDown() override {
    // The clock is not owned by the wait code, so it is taken out before clock_ is destroyed with
    // the fixture.
    set_clock(nullptr);
    console::set_backend(nullptr);
  }
  std::unique_ptr<SerialPort> open1() {
    OpenStatus st;
    return open_com(1, &st);
  }
  console::FakeConsole keys_;
  FakeClock clock_;
};

TEST_F(LineWait, SilentLineRunsToTheDeadlineOnTheFakeClock) {
  PtyPair pty;
  auto port = open1();
  ASSERT_TRUE(port);
  // The fake time-out is 0, so poll() returns at once and idle_until() moves the time from 1000000
  // to 1060000.
  EXPECT_EQ(wait_line_or_key(port.get(), clock_.now + 60000), Wake::kDeadline);
  EXPECT_EQ(clock_.now, 1000000u + 60000);
  EXPECT_EQ(clock_.idles, 1);
  // A deadline already past returns without a wait.
  EXPECT_EQ(wait_line_or_key(port.get(), clock_.now - 1), Wake::kDeadline);
  EXPECT_EQ(clock_.idles, 1);
}

TEST_F(LineWait, KeysComeBeforeBytesAndBytesBeforeTheDeadline) {
  PtyPair pty;
  auto port = open1();
  ASSERT_EQ(::write(pty.master, "x", 1), 1);
  keys_.type("\x18");
  // Key and byte are both ready here; the byte stays in the port until the key has been read.
  EXPECT_EQ(wait_line_or_key(port.get(), clock_.now + 1000), Wake::kKey);
  EXPECT_EQ(keys_.read_key(), 0x18);
  EXPECT_EQ(wait_line_or_key(port.get(), clock_.now + 1000), Wake::kLine);
  EXPECT_EQ(port->read_byte(), 'x');
  EXPECT_EQ(clock_.idles, 0);
}

TEST_F(LineWait, HangupAndLineChangesWake) {
  PtyPair pty("COM1", true);
  auto port = open1();
  pty.accept_lines();
  pty.send_lines(kCts | kDsr);
  set_clock(nullptr);  // really block: the byte is on its way
  EXPECT_EQ(wait_line_or_key(port.get(), kForever), Wake::kLines);
  EXPECT_EQ(port->lines() & kPeerLines, kCts | kDsr);
  pty.close_master();
  EXPECT_EQ(wait_line_or_key(port.get(), kForever), Wake::kHangup);
}

TEST_F(LineWait, BlocksInPollUntilAByteArrives) {
  PtyPair pty;
  auto port = open1();
  set_clock(nullptr);
  // The 30 ms delay lets the wait block before the byte comes; the 10000 ms deadline only bounds a
  // failing run.
  std::thread peer([&] {
    ::usleep(30000);
    ASSERT_EQ(::write(pty.master, "z", 1), 1);
  });
  // Deadlines must come from the clock in force, and clock_ still stands at 1000000.
  SystemClock sys;
  uint64_t start = sys.now_ms();
  EXPECT_EQ(wait_line_or_key(port.get(), start + 10000), Wake::kLine);
  peer.join();
  EXPECT_EQ(port->read_byte(), 'z');
  // The real clock runs out too.
  EXPECT_EQ(wait_line_or_key(port.get(), sys.now_ms() + 20), Wake::kDeadline);
}

}  // namespace
}  // namespace serial
