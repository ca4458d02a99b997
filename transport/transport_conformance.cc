// The transport contract over real loopback connections (for the modem
// build, over a line to a gateway that relays to them): opening, line
// reading with its limit, staged sending, and every failure with the report
// each build gives for it.
#include "transport/transport_conformance.h"

#include <cstring>
#include <ostream>
#include <string>

#include "platform/net/socket_calls.h"
#include "platform/wattcp/loopback_peer.h"
#include "transport/transport.h"

namespace korvan::testing {

void PrintTo(const Report& r, std::ostream* os) {
  *os << "{out: \"" << r.out << "\", err: \"" << r.err << "\"}";
}

void PrintTo(const TransportBuild& b, std::ostream* os) { *os << b.name; }

namespace {
bool only_pop_example(const char* name, uint8_t out[4]) {
  if (std::string(name) != "pop.example.jp") return false;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  std::memcpy(out, loopback, 4);
  return true;
}
}  // namespace

void set_up_resident_stack() {
  net::testing::set_net_wait(1);
  net::testing::set_lookup(only_pop_example);
}

void tear_down_resident_stack() {
  net::testing::set_lookup(nullptr);
  net::testing::set_net_wait(0);
}

void TransportConformance::SetUp() { GetParam().set_up(); }

void TransportConformance::TearDown() {
  transport_close();
  GetParam().tear_down();
}

std::string TransportConformance::read_line() {
  char buffer[kTransportLineBuffer];
  const int n = transport_read_line(buffer);
  if (n == 0) return "<failed>";
  EXPECT_EQ(std::string(buffer).size(), size_t(n));
  return buffer;
}

Report TransportConformance::report() {
  return Report{home.console.take_output(), home.console.take_errors()};
}

namespace {

using wattcp::testing::LoopbackListener;
using wattcp::testing::read_count;
using wattcp::testing::read_until_closed;
using wattcp::testing::write_all;

// 127.0.0.1 as the settings store it: the first octet in the lowest byte.
constexpr uint32_t kStoredLoopback = 0x0100007F;

TEST_P(TransportConformance, TalksToTheServerAtAStoredAddressAndStagesEverySend) {
  LoopbackListener server;
  std::string received;
  server.serve_next([&](int& fd) {
    write_all(fd, "+OK ready\r\n");
    received = read_count(fd, 11);
    write_all(fd, "+OK\n");
    received += read_until_closed(fd);
  });
  // The host name is not looked up when an address is stored.
  ASSERT_EQ(transport_open("no.such.host", kStoredLoopback, server.port()), 1);
  EXPECT_EQ(read_line(), "+OK ready\r\n");
  EXPECT_EQ(transport_send_text("USER taro\n"), 11);
  EXPECT_EQ(read_line(), "+OK\r\n");  // a bare LF still ends in CR LF
  EXPECT_EQ(transport_send_text("A\n"), 3);
  EXPECT_EQ(transport_send_text("A\nB"), 4);
  EXPECT_EQ(transport_send_text("A\r\n"), 4);
  EXPECT_EQ(transport_close(), 1);
  server.join();
  EXPECT_EQ(received, "USER taro\r\nA\r\nA\r\nBA\r\r\n");
  EXPECT_EQ(report(), Report{});
}

TEST_P(TransportConformance, ResolvesTheNameOnlyWhenNoAddressIsStored) {
  LoopbackListener server;
  server.serve_next([](int& fd) { write_all(fd, "+OK\r\n"); });
  ASSERT_EQ(transport_open("pop.example.jp", 0, server.port()), 1);
  EXPECT_EQ(read_line(), "+OK\r\n");
  transport_close();
  report();

  EXPECT_EQ(transport_open("unknown.example.jp", 0, server.port()), 0);
  EXPECT_EQ(report(), GetParam().unknown_host);
}

TEST_P(TransportConformance, ARefusedConnectionGivesTheBuildsReport) {
  EXPECT_EQ(transport_open("h", kStoredLoopback, wattcp::testing::closed_port()), 0);
  EXPECT_EQ(report(), GetParam().refused);
  // Nothing is left open: the next connection works.
  LoopbackListener server;
  server.serve_next([](int& fd) { write_all(fd, "+OK\r\n"); });
  ASSERT_EQ(transport_open("h", kStoredLoopback, server.port()), 1);
  EXPECT_EQ(read_line(), "+OK\r\n");
}

TEST_P(TransportConformance, APeerThatClosesEndsTheRead) {
  LoopbackListener server;
  server.serve_next([](int& fd) { write_all(fd, "+OK last\r\npartial"); });
  ASSERT_EQ(transport_open("h", kStoredLoopback, server.port()), 1);
  EXPECT_EQ(read_line(), "+OK last\r\n");
  EXPECT_EQ(read_line(), "<failed>");
  EXPECT_EQ(report(), GetParam().closed);
  EXPECT_EQ(read_line(), "<failed>");
}

TEST_P(TransportConformance, AResetIsReportedAndLaterSendsFailWithoutEndingTheProcess) {
  LoopbackListener server;
  server.serve_next([](int& fd) {
    read_count(fd, 1);
    wattcp::testing::reset_connection(fd);
  });
  ASSERT_EQ(transport_open("h", kStoredLoopback, server.port()), 1);
  ASSERT_EQ(transport_send_text("!"), 1);
  server.join();
  EXPECT_EQ(read_line(), "<failed>");
  EXPECT_EQ(report(), GetParam().reset);
  EXPECT_EQ(transport_send_text("QUIT\n"), 0);
  EXPECT_EQ(report(), GetParam().send_after_reset);
}

TEST_P(TransportConformance, APeerThatNeverAnswersTimesOut) {
  // A listener that never accepts: one connection fills its queue, and the
  // next attempt is never answered.
  LoopbackListener full(0);
  ASSERT_EQ(transport_open("h", kStoredLoopback, full.port()), 1);
  transport_close();
  EXPECT_EQ(transport_open("h", kStoredLoopback, full.port()), 0);
  EXPECT_EQ(report(), GetParam().connect_timeout);
}

TEST_P(TransportConformance, ASilentPeerTimesOutAndTheConnectionStays) {
  LoopbackListener server;
  server.serve_next([](int& fd) {
    read_count(fd, 5);  // sent once our read has timed out
    write_all(fd, "+OK late\r\n");
    read_until_closed(fd);
  });
  ASSERT_EQ(transport_open("h", kStoredLoopback, server.port()), 1);
  if (GetParam().give_up) GetParam().give_up(home);
  EXPECT_EQ(read_line(), "<failed>");
  EXPECT_EQ(report(), GetParam().receive_timeout);
  EXPECT_EQ(transport_send_text(".\n"), 3);
  EXPECT_EQ(transport_send_text("QU\n"), 4);
  EXPECT_EQ(read_line(), "+OK late\r\n");
  transport_close();
}

TEST_P(TransportConformance, LongLinesComeInPiecesAndLongTextsAreSentWhole) {
  std::string line, text, wire;
  // Longer than any receive buffer, so it is read in more than one chunk.
  for (int i = 0; i < 40500; ++i) line += char('a' + i % 26);
  // A converted message line of 1,500 bytes: staged in several pieces.
  for (int i = 0; i < 1500; ++i) {
    text += i % 50 == 49 ? '\n' : char('A' + i % 26);
    wire += i % 50 == 49 ? std::string("\r\n") : std::string(1, char('A' + i % 26));
  }
  const std::string at_limit = std::string(999, 'c') + "\r\n";
  const std::string whole = std::string(998, 'w') + "\r\n";
  LoopbackListener server;
  std::string received;
  server.serve_next([&](int& fd) {
    write_all(fd, line + "\r\n" + at_limit + whole + "next\r\n");
    received = read_until_closed(fd);
  });
  ASSERT_EQ(transport_open("h", kStoredLoopback, server.port()), 1);
  std::string joined;
  do {
    joined += read_line();
  } while (transport_line_continues() == 1);
  EXPECT_EQ(joined, line + "\r\n");
  // A CR LF split at the limit ends the line: the piece keeps the CR.
  EXPECT_EQ(read_line(), std::string(999, 'c') + "\r");
  EXPECT_EQ(transport_line_continues(), 0);
  EXPECT_EQ(read_line(), whole);  // 1000 bytes with its CR LF: whole, no notice
  EXPECT_EQ(read_line(), "next\r\n");
  std::string notices;
  for (int piece = 0; piece < 41; ++piece) notices += "\r\nm111\r\n";
  EXPECT_EQ(report(), (Report{notices, ""}));
  EXPECT_EQ(transport_send_text(text.c_str()), int(wire.size()));
  const std::string long_line(1500, 'L');
  EXPECT_EQ(transport_send_text((long_line + "\n").c_str()), 1502);
  transport_close();
  server.join();
  EXPECT_EQ(received, wire + long_line + "\r\n");
}

TEST_P(TransportConformance, BytesLeftByOneConnectionNeverReachTheNext) {
  LoopbackListener first, second;
  first.serve_next([](int& fd) {
    // An over-long line and one more: the kept byte and the buffered rest
    // belong to this server only.
    write_all(fd, std::string(1000, 'x') + "yz\r\nmore\r\n");
    read_until_closed(fd);
  });
  second.serve_next([](int& fd) { write_all(fd, "+OK second\r\n"); });
  ASSERT_EQ(transport_open("h", kStoredLoopback, first.port()), 1);
  EXPECT_EQ(read_line(), std::string(1000, 'x'));
  EXPECT_EQ(transport_line_continues(), 1);
  transport_close();
  ASSERT_EQ(transport_open("h", kStoredLoopback, second.port()), 1);
  EXPECT_EQ(read_line(), "+OK second\r\n");
  EXPECT_EQ(transport_line_continues(), 0);
}

}  // namespace
}  // namespace korvan::testing
