// The packet-driver transport over loopback connections to in-process
// peers, with a wait time-out of one second.
#include "transport/wattcp/packet_driver_transport.h"

#include <gtest/gtest.h>

#include <string>

#include "client/test_support.h"
#include "platform/wattcp/loopback_peer.h"
#include "platform/wattcp/wattcp.h"
#include "transport/transport.h"

namespace korvan {
namespace {

using wattcp::testing::LoopbackListener;

// 127.0.0.1 as the settings store it: the first octet in the lowest byte.
constexpr uint32_t kStoredLoopback = 0x0100007F;

class PacketDriverTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wattcp::testing::set_sock_delay(1);
    wattcp::testing::set_resolver([](const char* name) -> uint32_t {
      return std::string(name) == "pop.example.jp" ? wattcp::testing::kLoopback : 0;
    });
  }
  void TearDown() override {
    transport_close();
    wattcp::testing::set_resolver(nullptr);
    wattcp::testing::set_sock_delay(0);
  }

  std::string read_line() {
    char buffer[kTransportLineBuffer];
    const int n = transport_read_line(buffer);
    if (n == 0) return "<failed>";
    EXPECT_EQ(std::string(buffer).size(), size_t(n));
    return buffer;
  }

  std::string output() { return home.console.take_output(); }

  testing::TempHome home;
};

TEST(ParseDottedHostOrderTest, ReversesTheFourBytes) {
  EXPECT_EQ(parse_dotted_host_order(192u | 168u << 8 | 1u << 16 | 10u << 24), 0xC0A8010Au);
  EXPECT_EQ(parse_dotted_host_order(kStoredLoopback), wattcp::testing::kLoopback);
  EXPECT_EQ(parse_dotted_host_order(0xFF000000u), 0x000000FFu);
}

TEST_F(PacketDriverTransportTest, TalksToTheServerAtAStoredAddress) {
  LoopbackListener server;
  std::string received;
  server.serve_next([&](int& fd) {
    wattcp::testing::write_all(fd, "+OK ready\r\n");
    received = wattcp::testing::read_count(fd, 11);
    wattcp::testing::write_all(fd, "+OK\n");
    received += wattcp::testing::read_until_closed(fd);
  });
  // The host name is not looked up when an address is stored.
  ASSERT_EQ(transport_open("no.such.host", kStoredLoopback, server.port()), 1);
  EXPECT_EQ(read_line(), "+OK ready\r\n");
  EXPECT_EQ(transport_send_text("USER taro\n"), 11);
  EXPECT_EQ(read_line(), "+OK\r\n");
  EXPECT_EQ(transport_send_text("A\nB"), 4);
  EXPECT_EQ(transport_send_text("A\r\n"), 4);
  EXPECT_EQ(transport_close(), 1);
  server.join();
  EXPECT_EQ(received, "USER taro\r\nA\r\nBA\r\r\n");
  EXPECT_EQ(output(), "");
}

TEST_F(PacketDriverTransportTest, ResolvesTheHostNameWhenNoAddressIsStored) {
  LoopbackListener server;
  server.serve_next([](int& fd) { wattcp::testing::write_all(fd, "+OK\r\n"); });
  ASSERT_EQ(transport_open("pop.example.jp", 0, server.port()), 1);
  EXPECT_EQ(read_line(), "+OK\r\n");
  EXPECT_EQ(read_line(), "<failed>");
  EXPECT_EQ(output(), "Host closed connection.\r\n");
}

TEST_F(PacketDriverTransportTest, OpenFailuresPrintTheirReason) {
  const int attempts = wattcp::testing::tcp_open_calls();
  EXPECT_EQ(transport_open("unknown.example.jp", 0, 110), 0);
  EXPECT_EQ(output(), "m152\r\n");
  EXPECT_EQ(wattcp::testing::tcp_open_calls(), attempts);  // no connection was tried

  // A refusal looks like a time-out to the caller.
  EXPECT_EQ(transport_open("h", kStoredLoopback, wattcp::testing::closed_port()), 0);
  EXPECT_EQ(output(), "Time out occurred.\r\n");

  // 255.255.255.255: no connection can even be started.
  EXPECT_EQ(transport_open("h", 0xFFFFFFFF, 110), 0);
  EXPECT_EQ(output(), "m110\r\n");
}

TEST_F(PacketDriverTransportTest, TheKitStartsOnceInARun) {
  const bool started = packet_driver_kit_started();
  const int inits = wattcp::testing::sock_init_calls();
  LoopbackListener server;
  server.serve_next([](int&) {});
  server.serve_next([](int&) {});
  ASSERT_EQ(transport_open("h", kStoredLoopback, server.port()), 1);
  transport_close();
  ASSERT_EQ(transport_open("h", kStoredLoopback, server.port()), 1);
  EXPECT_TRUE(packet_driver_kit_started());
  EXPECT_EQ(wattcp::testing::sock_init_calls() - inits, started ? 0 : 1);
}

TEST_F(PacketDriverTransportTest, ReadFailuresReturnZero) {
  LoopbackListener silent;
  silent.serve_next([](int& fd) { wattcp::testing::read_until_closed(fd); });
  ASSERT_EQ(transport_open("h", kStoredLoopback, silent.port()), 1);
  EXPECT_EQ(read_line(), "<failed>");
  EXPECT_EQ(output(), "Time out occurred.\r\n");
  transport_close();

  LoopbackListener closing;
  closing.serve_next([](int& fd) { wattcp::testing::write_all(fd, "+OK partial"); });
  ASSERT_EQ(transport_open("h", kStoredLoopback, closing.port()), 1);
  EXPECT_EQ(read_line(), "<failed>");
  EXPECT_EQ(output(), "Host closed connection.\r\n");
}

TEST_F(PacketDriverTransportTest, LongLinesAndTextsPassWhole) {
  std::string line, text, wire;
  // Longer than the receive buffer, so it is read in more than one chunk.
  for (int i = 0; i < 40500; ++i) line += char('a' + i % 26);
  for (int i = 0; i < 1500; ++i) {
    text += i % 50 == 49 ? '\n' : char('A' + i % 26);
    wire += i % 50 == 49 ? std::string("\r\n") : std::string(1, char('A' + i % 26));
  }
  LoopbackListener server;
  std::string received;
  server.serve_next([&](int& fd) {
    wattcp::testing::write_all(fd, line + "\r\nnext\r\n");
    received = wattcp::testing::read_until_closed(fd);
  });
  ASSERT_EQ(transport_open("h", kStoredLoopback, server.port()), 1);
  // The line crosses the receive buffer's chunks and comes in pieces.
  std::string joined;
  do {
    joined += read_line();
  } while (transport_line_continues() == 1);
  EXPECT_EQ(joined, line + "\r\n");
  EXPECT_EQ(read_line(), "next\r\n");
  std::string notices;
  for (int piece = 0; piece < 40; ++piece) notices += "\r\nm111\r\n";
  EXPECT_EQ(output(), notices);
  EXPECT_EQ(transport_send_text(text.c_str()), int(wire.size()));
  transport_close();
  server.join();
  EXPECT_EQ(received, wire);
}

TEST_F(PacketDriverTransportTest, BytesLeftFromTheLastConnectionAreDropped) {
  LoopbackListener first, second;
  first.serve_next([](int& fd) {
    // An over-long line and one more: the kept byte and the buffered rest
    // belong to this server only.
    wattcp::testing::write_all(fd, std::string(1000, 'x') + "yz\r\nmore\r\n");
    wattcp::testing::read_until_closed(fd);
  });
  second.serve_next([](int& fd) { wattcp::testing::write_all(fd, "+OK second\r\n"); });
  ASSERT_EQ(transport_open("h", kStoredLoopback, first.port()), 1);
  EXPECT_EQ(read_line(), std::string(1000, 'x'));
  EXPECT_EQ(transport_line_continues(), 1);
  transport_close();
  ASSERT_EQ(transport_open("h", kStoredLoopback, second.port()), 1);
  EXPECT_EQ(read_line(), "+OK second\r\n");
  EXPECT_EQ(transport_line_continues(), 0);
}

TEST_F(PacketDriverTransportTest, SendingToAResetConnectionFails) {
  LoopbackListener server;
  server.serve_next([](int& fd) {
    wattcp::testing::read_count(fd, 1);
    wattcp::testing::reset_connection(fd);
  });
  ASSERT_EQ(transport_open("h", kStoredLoopback, server.port()), 1);
  ASSERT_EQ(transport_send_text("!"), 1);
  server.join();
  EXPECT_EQ(read_line(), "<failed>");  // the reset has arrived
  EXPECT_EQ(output(), "Host closed connection.\r\n");
  transport_send_text("STAT\n");
  EXPECT_EQ(transport_send_text("QUIT\n"), 0);
  EXPECT_EQ(output(), "");  // a failed send prints nothing
}

}  // namespace
}  // namespace korvan
