/*
 * Pins down the behaviour other tests rely on in FakeConsole: key order, scheduled keys, the
 * scripted clock and captured output. It also covers installing and removing a backend, and the
 * default byte-by-byte path for output runs. Most tests use the fake directly; the output test
 * goes through the global functions and so must restore the backend.
 */
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include "platform/console/terminal.h"

namespace console {
namespace {

TEST(FakeConsoleTest, TypedKeysAreReadInOrder) {
  FakeConsole fake;
  EXPECT_FALSE(fake.key_waiting());
  fake.type("ab");
  // The explicit length keeps the NUL that starts an extended key; a plain literal would end there
  // and queue nothing.
  fake.type(std::string("\0\x48", 2));
  EXPECT_TRUE(fake.key_waiting());
  std::string got;
  while (fake.key_waiting()) got.push_back(char(fake.read_key()));
  EXPECT_EQ(got, std::string("ab\0\x48", 4));
  EXPECT_EQ(fake.clock, 1000u);  // reading visible keys takes no time
}

TEST(FakeConsoleTest, ScheduledKeyWaitsForTheClock) {
  FakeConsole fake;
  // Each wait that finds no key adds 2 seconds, so from 1000 the clock passes 1002 and 1004 and
  // reaches 1006, skipping the due time 1005.
  fake.auto_advance = 2;
  fake.type_at(1005, "x");
  EXPECT_FALSE(fake.key_waiting());
  EXPECT_FALSE(fake.wait_for_input(1000));  // 1002
  EXPECT_EQ(fake.clock, 1002u);
  EXPECT_FALSE(fake.wait_for_input(1000));  // 1004
  EXPECT_TRUE(fake.wait_for_input(1000));   // 1006: visible
  EXPECT_EQ(fake.clock, 1006u);
  EXPECT_TRUE(fake.wait_for_input(1000));  // a visible key does not move the clock
  EXPECT_EQ(fake.clock, 1006u);
  EXPECT_EQ(fake.read_key(), 'x');
}

TEST(FakeConsoleTest, ClockStandsStillWithoutAutoAdvance) {
  FakeConsole fake;
  fake.auto_advance = 0;
  fake.type_at(1001, "x");
  // With no advance the wait returns at once at 1000, one second before the key is due; only the
  // test can move the clock.
  EXPECT_FALSE(fake.wait_for_input(1000));
  EXPECT_EQ(fake.now_seconds(), 1000u);
  fake.clock = 1001;
  EXPECT_TRUE(fake.key_waiting());
}

TEST(FakeConsoleTest, ReadKeyBlocksUntilAScheduledKey) {
  FakeConsole fake;
  fake.type("a");
  fake.type_at(2000, "b");
  fake.type("c");  // queued after b: not visible before it
  EXPECT_EQ(fake.read_key(), 'a');
  EXPECT_FALSE(fake.key_waiting());
  // Reading a key that is not yet due stands for blocking, so the clock jumps from 1000 to 2000,
  // which also uncovers c.
  EXPECT_EQ(fake.read_key(), 'b');
  EXPECT_EQ(fake.clock, 2000u);
  EXPECT_TRUE(fake.key_waiting());
  EXPECT_EQ(fake.read_key(), 'c');
  EXPECT_EQ(fake.clock, 2000u);
}

TEST(FakeConsoleTest, OutputIsCapturedAndTaken) {
  FakeConsole fake;
  set_backend(&fake);
  for (char c : std::string("\x8A\xBF\r\n", 4)) put_byte(uint8_t(c));
  // The run holds a NUL and ends in half a character; both must be captured as raw bytes.
  put_bytes(std::string("ab\0\x8A", 4));
  flush();
  EXPECT_EQ(fake.take_output(), std::string("\x8A\xBF\r\nab\0\x8A", 8));
  EXPECT_EQ(fake.take_output(), "");
  backend().suspend();
  backend().resume();
  EXPECT_EQ(fake.suspends, 1);
  EXPECT_EQ(fake.resumes, 1);
  // The fake is local to this test, so the global pointer must be dropped before it goes out of
  // scope.
  set_backend(nullptr);
  EXPECT_NE(dynamic_cast<Terminal*>(&backend()), nullptr);
}

// A backend that only takes single bytes still gets a run, byte by byte.
TEST(BackendTest, RunReachesAByteBackendInOrder) {
  // Overrides just the pure virtual methods, so put_bytes() stays the base version that calls
  // put_byte().
  struct ByteBackend : Backend {
    void put_byte(uint8_t b) override { seen.push_back(char(b)); }
    void flush() override {}
    bool key_waiting() override { return false; }
    uint8_t read_key() override { return 0; }
    bool wait_for_input(uint32_t) override { return false; }
    uint32_t now_seconds() override { return 0; }
    std::string seen;
  } bytes;
  bytes.put_byte('<');
  bytes.put_bytes(std::string("\x1b[m\0z", 5));
  bytes.put_bytes("");
  EXPECT_EQ(bytes.seen, std::string("<\x1b[m\0z", 6));
}

TEST(FakeConsoleDeathTest, ReadKeyWithNothingQueuedEndsTheRun) {
  FakeConsole fake;
  fake.type("a");
  fake.read_key();
  // The statement runs in a child process, so its exit does not end the test run; both the code 3
  // and the message must match.
  EXPECT_EXIT(fake.read_key(), testing::ExitedWithCode(3), "read_key with no key queued");
}

}  // namespace
}  // namespace console
