// The PC/TCP transport: the shared case table, and what only this build has.
#include "transport/pctcp/pctcp_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/test_support.h"
#include "platform/pctcp/pctcp.h"
#include "transport/transport.h"
#include "transport/transport_conformance.h"

namespace korvan {
namespace {

using testing::Report;
using testing::TransportConformance;

// The reports are positional: refused, closed, reset, send after reset, connect timeout, receive
// timeout. The closed one is empty because a recv of 0 ends the read without a message. The
// unknown-host report and give_up keep their defaults.
INSTANTIATE_TEST_SUITE_P(PcTcp, TransportConformance,
                         ::testing::Values(testing::TransportBuild{
                             "PcTcp", testing::set_up_resident_stack,
                             testing::tear_down_resident_stack,
                             Report{"", "connect error: Connection refused\n"}, Report{},
                             Report{"", "receive error: Connection reset by peer\n"},
                             Report{"", "send error: Broken pipe\n"},
                             Report{"", "connect error: Connection timed out\n"},
                             Report{"", "receive error: Connection timed out\n"}}));

class PcTcpTransportTest : public ::testing::Test {
 protected:
  // Runs even when an assertion stopped the test early, so neither an open connection nor a
  // missing kernel carries over into the next test.
  void TearDown() override {
    transport_close();
    pctcp::testing::set_kernel_present(true);
  }
  Report report() { return Report{home.console.take_output(), home.console.take_errors()}; }
  testing::TempHome home;
};

TEST_F(PcTcpTransportTest, OpenFailuresBeforeTheConnection) {
  pctcp::testing::set_kernel_present(false);
  EXPECT_EQ(transport_open("h", 0x0100007F, 110), 0);
  EXPECT_EQ(report(), (Report{"no network PC/TCP\r\n", ""}));
  pctcp::testing::set_kernel_present(true);

  // The stored address skips the lookup, so the socket call is the next step that can fail. It
  // reports through the message table alone, hence the empty error text.
  pctcp::testing::fail_next_sockets(1);
  EXPECT_EQ(transport_open("h", 0x0100007F, 110), 0);
  EXPECT_EQ(report(), (Report{"m110\r\n", ""}));
}

}  // namespace
}  // namespace korvan
