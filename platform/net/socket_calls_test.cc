// The bounded socket calls against loopback peers, with a one-second wait.
#include "platform/net/socket_calls.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>

#include "platform/wattcp/loopback_peer.h"

namespace net {
namespace {

using wattcp::testing::LoopbackListener;

constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};

TEST(NetWaitTest, ComesFromTheEnvironmentWithinItsRange) {
  struct Case {
    const char* value;
    int seconds;
  };
  // Parsing must use up the whole text, so "12s" falls back to 30, as does the empty text. 32767
  // is the last value accepted; 0, -3 and 40000 are numbers outside the range.
  const Case cases[] = {{nullptr, 30}, {"5", 5},    {"32767", 32767}, {"0", 30},
                        {"", 30},      {"12s", 30}, {"-3", 30},       {"40000", 30}};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("KORVAN_NET_WAIT");
    } else {
      setenv("KORVAN_NET_WAIT", c.value, 1);
    }
    EXPECT_EQ(net_wait_seconds(), c.seconds) << (c.value ? c.value : "unset");
  }
  // The variable still holds "40000" here, which alone would give 30, so a result of 2 shows that
  // the override wins.
  testing::set_net_wait(2);
  EXPECT_EQ(net_wait_seconds(), 2);
  testing::set_net_wait(0);
  unsetenv("KORVAN_NET_WAIT");
}

TEST(LookupTest, GivesTheFirstOctetFirst) {
  uint8_t out[4] = {};
  ASSERT_TRUE(lookup_ipv4("127.0.0.9", out));
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[3], 9);
  EXPECT_FALSE(lookup_ipv4("", out));
  // The top-level name "invalid" is reserved and never resolves.
  EXPECT_FALSE(lookup_ipv4("no-such-host.invalid", out));
  // Too long for any resolver: refused before a name server is asked.
  EXPECT_FALSE(lookup_ipv4((std::string(64, 'a') + ".example").c_str(), out));
  // A single label of 300 bytes is refused at its 64th byte, before the total reaches 253.
  EXPECT_FALSE(lookup_ipv4(std::string(300, 'a').c_str(), out));
}

class StreamTest : public ::testing::Test {
 protected:
  // One second instead of the default 30 keeps the time-out tests short. The override is shared by
  // the whole process, so TearDown has to take it back.
  void SetUp() override { testing::set_net_wait(1); }
  void TearDown() override {
    if (fd >= 0) close_stream(fd);
    testing::set_net_wait(0);
  }
  // Overwrites fd without closing the old descriptor; a test that connects twice must close or
  // save the first one itself.
  int connect_to(uint16_t port) {
    fd = open_stream();
    EXPECT_GE(fd, 0);
    return connect_stream(fd, kLoopback, port);
  }
  int fd = -1;
};

TEST_F(StreamTest, ConnectReportsRefusalAndSilence) {
  EXPECT_EQ(connect_to(wattcp::testing::closed_port()), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  close_stream(fd);

  // A listener that never accepts: one connection fills its queue, the next
  // gets no answer and times out.
  LoopbackListener full(0);
  ASSERT_EQ(connect_to(full.port()), 0);
  // The next connect_to replaces fd, and TearDown closes only the descriptor fd holds at the end.
  const int first = fd;
  EXPECT_EQ(connect_to(full.port()), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  close_stream(first);
}

TEST_F(StreamTest, ATimedOutReceiveKeepsTheConnection) {
  LoopbackListener peer;
  // The peer stays silent until it gets a byte, so the first receive must run out of time, and the
  // "!" sent afterwards releases the answer.
  peer.serve_next([](int& peer_fd) {
    wattcp::testing::read_count(peer_fd, 1);  // sent after our time-out
    wattcp::testing::write_all(peer_fd, "late");
  });
  ASSERT_EQ(connect_to(peer.port()), 0);
  uint8_t buffer[16];
  EXPECT_EQ(receive_some(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_EQ(send_all(fd, reinterpret_cast<const uint8_t*>("!"), 1), 1);
  ASSERT_EQ(receive_some(fd, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "late");
  peer.join();
  EXPECT_EQ(receive_some(fd, buffer, sizeof buffer), 0);  // closed in order
}

TEST_F(StreamTest, AResetIsAnErrorAndSendingAfterItRaisesNoSignal) {
  LoopbackListener peer;
  peer.serve_next([](int& peer_fd) {
    wattcp::testing::read_count(peer_fd, 1);  // reset only once we are connected
    wattcp::testing::reset_connection(peer_fd);
  });
  ASSERT_EQ(connect_to(peer.port()), 0);
  ASSERT_EQ(send_all(fd, reinterpret_cast<const uint8_t*>("!"), 1), 1);
  // Waits for the peer to finish, so the reset is already under way when the receive starts.
  peer.join();
  uint8_t buffer[16];
  EXPECT_EQ(receive_some(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, ECONNRESET);
  const std::string text(100, 'w');
  // The receive has already collected ECONNRESET, so the send finds a broken connection and gets
  // EPIPE. Without MSG_NOSIGNAL in send_all, SIGPIPE would end the test program here.
  EXPECT_EQ(send_all(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size()), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST_F(StreamTest, ASendToAPeerThatReadsNothingTimesOut) {
  std::promise<void> done;
  std::shared_future<void> finished = done.get_future().share();
  LoopbackListener sink;
  // Holds the connection open without reading until the promise is set; closing it early would
  // give a different error from the time-out.
  sink.serve_next([finished](int&) { finished.wait(); });
  ASSERT_EQ(connect_to(sink.port()), 0);
  // 64 MiB is meant to exceed what the socket buffers of both ends take, so send_all has to wait
  // for room that never comes.
  const std::string text(64 << 20, 'x');
  EXPECT_EQ(send_all(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size()), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  // Releases the peer's handler, and only after the send has been checked.
  done.set_value();
}

}  // namespace
}  // namespace net
