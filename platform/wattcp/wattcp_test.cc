// The kit over loopback connections to in-process peers, with a wait
// time-out of one second.
#include "platform/wattcp/wattcp.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>

#include "platform/wattcp/loopback_peer.h"

namespace wattcp {
namespace {

using testing::kLoopback;
using testing::LoopbackListener;

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sock_init();
    testing::set_sock_delay(1);
  }
  void TearDown() override {
    sock_close(&s);
    int status = 0;
    _ip_delay2(&s, 1, nullptr, &status);
    testing::set_sock_delay(0);
  }

  // Opens `s` to the listener and waits until it is established.
  void connect_to(const LoopbackListener& peer) {
    ASSERT_NE(tcp_open(&s, 0, kLoopback, peer.port(), nullptr), 0);
    sock_mode(&s, 0);
    int status = 0;
    ASSERT_EQ(_ip_delay0(&s, sock_delay(), nullptr, &status), 0);
  }

  // Connects to a peer that resets the connection once it has read one byte:
  // a reset right after the accept could reach `s` before it counts as
  // established, and the connect itself would fail.
  void connect_then_reset(LoopbackListener& peer) {
    peer.serve_next([](int& fd) {
      testing::read_count(fd, 1);
      testing::reset_connection(fd);
    });
    connect_to(peer);
    const uint8_t go = '!';
    ASSERT_EQ(sock_write(&s, &go, 1), 1);
    peer.join();
  }

  // Blocks until the reset from the peer has reached `s`.
  void await_reset() {
    pollfd p{s.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    ASSERT_NE(p.revents & (POLLERR | POLLHUP), 0);
  }

  std::string read_some() {
    uint8_t buffer[1500];
    const int n = sock_fastread(&s, buffer, sizeof buffer);
    return std::string(reinterpret_cast<char*>(buffer), size_t(n > 0 ? n : 0));
  }

  tcp_Socket s;
};

TEST_F(KitTest, ExchangesBytesAndClosesInOrder) {
  LoopbackListener peer;
  std::string received;
  peer.serve_next([&](int& fd) {
    testing::write_all(fd, "+OK hello\r\n");
    received = testing::read_until_closed(fd);
  });
  connect_to(peer);
  EXPECT_EQ(tcp_tick(&s), 1);
  int status = 7;
  ASSERT_EQ(_ip_delay1(&s, sock_delay(), nullptr, &status), 0);
  EXPECT_EQ(read_some(), "+OK hello\r\n");
  const std::string quit = "QUIT\r\n";
  EXPECT_EQ(sock_write(&s, reinterpret_cast<const uint8_t*>(quit.data()), 6), 6);
  sock_close(&s);
  // The peer sees the end of our side and closes its own.
  EXPECT_EQ(_ip_delay2(&s, sock_delay(), nullptr, &status), 0);
  EXPECT_EQ(s.fd, -1);
  peer.join();
  EXPECT_EQ(received, quit);
}

TEST_F(KitTest, ARefusedConnectionTimesOut) {
  ASSERT_NE(tcp_open(&s, 0, kLoopback, testing::closed_port(), nullptr), 0);
  int status = 0;
  EXPECT_NE(_ip_delay0(&s, sock_delay(), nullptr, &status), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(s.fd, -1);  // a failed open leaves nothing to close
}

TEST_F(KitTest, AConnectionNeverEstablishedTimesOut) {
  // The listener never accepts: its queue holds one connection, and the
  // next attempt gets no answer.
  LoopbackListener peer(0);
  connect_to(peer);
  tcp_Socket second;
  ASSERT_NE(tcp_open(&second, 0, kLoopback, peer.port(), nullptr), 0);
  int status = 0;
  EXPECT_NE(_ip_delay0(&second, sock_delay(), nullptr, &status), 0);
  EXPECT_EQ(status, -1);
}

TEST_F(KitTest, AnAttemptThatCannotStartFailsAtOnce) {
  EXPECT_EQ(tcp_open(&s, 0, 0xFFFFFFFF, 110, nullptr), 0);
  EXPECT_EQ(s.fd, -1);
}

TEST_F(KitTest, AResetEndsTheConnection) {
  LoopbackListener peer;
  connect_then_reset(peer);
  await_reset();
  EXPECT_EQ(tcp_tick(&s), 0);
  EXPECT_EQ(s.fd, -1);
  int status = 0;
  EXPECT_NE(_ip_delay1(&s, sock_delay(), nullptr, &status), 0);
  EXPECT_EQ(status, 1);
}

TEST_F(KitTest, WritingAfterAResetFailsWithoutASignal) {
  LoopbackListener peer;
  connect_then_reset(peer);
  await_reset();
  const std::string text(100, 'w');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // The first write may meet the reset itself, every later one the broken pipe.
  sock_write(&s, bytes, 100);
  EXPECT_EQ(sock_write(&s, bytes, 100), 0);
  EXPECT_EQ(sock_write(&s, bytes, 100), 0);
}

TEST_F(KitTest, InputWaitReportsSilenceAndTheEndOfTheStream) {
  LoopbackListener peer;
  peer.serve_next([&](int& fd) {
    // Silent until the client has seen the time-out, then a line and a FIN.
    testing::read_count(fd, 1);
    testing::write_all(fd, "late\r\n");
  });
  connect_to(peer);
  int status = 0;
  EXPECT_NE(_ip_delay1(&s, sock_delay(), nullptr, &status), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(tcp_tick(&s), 1);  // silence is not a failure of the connection

  const uint8_t go = '!';
  ASSERT_EQ(sock_write(&s, &go, 1), 1);
  ASSERT_EQ(_ip_delay1(&s, sock_delay(), nullptr, &status), 0);
  std::string got = read_some();
  while (got.size() < 6 && _ip_delay1(&s, sock_delay(), nullptr, &status) == 0) {
    got += read_some();
  }
  EXPECT_EQ(got, "late\r\n");
  peer.join();  // the peer has closed
  EXPECT_NE(_ip_delay1(&s, sock_delay(), nullptr, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_some(), "");
  EXPECT_EQ(tcp_tick(&s), 1);  // a FIN alone still lets us send
}

TEST_F(KitTest, ALargeWriteArrivesWholeAndAStalledPeerEndsIt) {
  std::string big(4 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 % 251);
  const auto* bytes = reinterpret_cast<const uint8_t*>(big.data());

  LoopbackListener reader;
  std::string received;
  reader.serve_next([&](int& fd) { received = testing::read_count(fd, big.size()); });
  connect_to(reader);
  EXPECT_EQ(sock_write(&s, bytes, int(big.size())), int(big.size()));
  reader.join();
  EXPECT_TRUE(received == big);
  sock_close(&s);
  int status = 0;
  _ip_delay2(&s, 1, nullptr, &status);

  // A peer that never reads: once the buffers are full, one SOCKDELAY
  // without progress fails the write instead of waiting for ever.
  LoopbackListener sink;
  std::promise<void> done;
  sink.serve_next([&](int&) { done.get_future().wait(); });
  connect_to(sink);
  std::string huge(64 << 20, 'h');
  EXPECT_EQ(sock_write(&s, reinterpret_cast<const uint8_t*>(huge.data()), int(huge.size())), 0);
  done.set_value();
}

class KitConfigTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("WATTCP_CFG");
    if (!path_.empty()) std::remove(path_.c_str());
    sock_init();
  }
  int delay_from(const std::string& contents) {
    char name[] = "/tmp/wattcp-cfg-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
    close(fd);
    path_ = name;
    setenv("WATTCP_CFG", name, 1);
    sock_init();
    return sock_delay();
  }
  std::string path_;
};

TEST_F(KitConfigTest, SockDelayComesFromTheConfigurationFile) {
  const std::pair<std::string, int> cases[] = {
      {"my_ip=bootp\r\nSOCKDELAY=5\r\n", 5},
      {"# comment\nsockdelay = 12\n", 12},
      {"SOCKDELAY=0\n", 30},
      {"SOCKDELAY=abc\n", 30},
      {"SOCKDELAY=99999\n", 30},
      {"SOCKDELAYS=4\n", 30},
      {"", 30},
  };
  for (const auto& [contents, delay] : cases) {
    EXPECT_EQ(delay_from(contents), delay) << contents;
  }
  unsetenv("WATTCP_CFG");
  sock_init();
  EXPECT_EQ(sock_delay(), kDefaultSockDelay);
  setenv("WATTCP_CFG", "/nonexistent/wattcp.cfg", 1);
  sock_init();
  EXPECT_EQ(sock_delay(), kDefaultSockDelay);
  testing::set_sock_delay(2);
  EXPECT_EQ(sock_delay(), 2);
  testing::set_sock_delay(0);
  EXPECT_EQ(sock_delay(), kDefaultSockDelay);
}

TEST(ResolveTest, GivesTheAddressInKitOrder) {
  int lookups = 0;
  testing::set_resolver([&](const char* name) -> uint32_t {
    ++lookups;
    return std::string(name) == "pop.example.jp" ? 0x0A000102 : 0;
  });
  EXPECT_EQ(resolve("192.168.1.10"), 0xC0A8010Au);
  EXPECT_EQ(resolve("127.0.0.1"), kLoopback);
  EXPECT_EQ(lookups, 0);  // a dotted address needs no lookup
  EXPECT_EQ(resolve("pop.example.jp"), 0x0A000102u);
  EXPECT_EQ(resolve("bad..name"), 0u);
  EXPECT_EQ(resolve(""), 0u);
  EXPECT_EQ(resolve(nullptr), 0u);
  EXPECT_EQ(lookups, 2);
  testing::set_resolver(nullptr);
}

}  // namespace
}  // namespace wattcp
