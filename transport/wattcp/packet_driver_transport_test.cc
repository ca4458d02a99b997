// The packet-driver transport over loopback connections to in-process
// peers, with a wait time-out of one second.
#include "transport/wattcp/packet_driver_transport.h"

#include <gtest/gtest.h>

#include <string>

#include "client/test_support.h"
#include "platform/wattcp/loopback_peer.h"
#include "platform/wattcp/wattcp.h"
#include "transport/transport.h"
#include "transport/transport_conformance.h"

namespace korvan {
namespace {

using wattcp::testing::LoopbackListener;

// 127.0.0.1 as the settings store it: the first octet in the lowest byte.
constexpr uint32_t kStoredLoopback = 0x0100007F;

// Fixture for the tests that open connections. The transport keeps its socket record, buffer and
// kit flag at file level, so they outlive each test; only the time-out, the resolver and the
// console capture are set afresh here.
class PacketDriverTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wattcp::testing::set_sock_delay(1);
    // Answers for one name without a real lookup. Any other name gives 0, which transport_open
    // takes as an unknown host.
    wattcp::testing::set_resolver([](const char* name) -> uint32_t {
      return std::string(name) == "pop.example.jp" ? wattcp::testing::kLoopback : 0;
    });
  }
  void TearDown() override {
    // Must come before the delay is reset: closing waits up to sock_delay() for the connection to
    // end, so the one-second limit still has to hold.
    transport_close();
    wattcp::testing::set_resolver(nullptr);
    wattcp::testing::set_sock_delay(0);
  }

  // Returns the next line, or "<failed>" when the read gives 0. The length check also catches a
  // zero byte inside the line, which would cut the string short of the count.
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
  // An octet of 255 in the top byte must come down as plain 0xFF, with no sign extension.
  EXPECT_EQ(parse_dotted_host_order(0xFF000000u), 0x000000FFu);
}

TEST_F(PacketDriverTransportTest, OpenFailuresPrintTheirReason) {
  const int attempts = wattcp::testing::tcp_open_calls();
  // Address 0 sends transport_open to the resolver; a nonzero address, as in the second case,
  // skips it and the host name goes unused.
  EXPECT_EQ(transport_open("unknown.example.jp", 0, 110), 0);
  EXPECT_EQ(output(), "m152\r\n");
  EXPECT_EQ(wattcp::testing::tcp_open_calls(), attempts);  // no connection was tried

  // 255.255.255.255: no connection can even be started.
  EXPECT_EQ(transport_open("h", 0xFFFFFFFF, 110), 0);
  EXPECT_EQ(output(), "m110\r\n");
}

TEST_F(PacketDriverTransportTest, TheKitStartsOnceInARun) {
  // Read before the first open, because an earlier test in the same process may already have
  // started the kit. The expected number of new sock_init calls is then 0 instead of 1.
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

using testing::TransportConformance;

const testing::Report kTimedOut{"Time out occurred.\r\n", ""};
const testing::Report kHostClosed{"Host closed connection.\r\n", ""};

// The kit reports a refusal as a time-out, and a reset as a close; a
// failed send prints nothing.
INSTANTIATE_TEST_SUITE_P(PktDriver, TransportConformance,
                         ::testing::Values(testing::TransportBuild{
                             "PktDriver",
                             [] {
                               // The conformance suite has its own fixture, so the set-up of
                               // PacketDriverTransportTest is repeated here.
                               wattcp::testing::set_sock_delay(1);
                               wattcp::testing::set_resolver([](const char* name) -> uint32_t {
                                 return std::string(name) == "pop.example.jp"
                                            ? wattcp::testing::kLoopback
                                            : 0;
                               });
                             },
                             [] {
                               wattcp::testing::set_resolver(nullptr);
                               wattcp::testing::set_sock_delay(0);
                             },
                             kTimedOut, kHostClosed, kHostClosed, testing::Report{}, kTimedOut,
                             kTimedOut}));

}  // namespace
}  // namespace korvan
