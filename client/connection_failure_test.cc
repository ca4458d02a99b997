/*
 * Runs end_failed_connection with results 0 and 2, each with and without a message, and compares
 * the exact console bytes and the no-network flag.
 */
#include "client/connection_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/string_rc.h"
#include "client/test_support.h"

namespace korvan {
namespace {

TEST(EndFailedConnection, OnlyAnOutrightFailureTurnsTheNetworkOff) {
  testing::TempHome home;
  home.write("rc/string.rc", testing::ascii_string_rc({{msg::kPopConnectFailed, "no server %s"}}));
  ASSERT_EQ(load_message_table(), 1);
  struct Case {
    int result;
    int failed_message;
    const char* shown;
    int16_t no_network_after;
  };
  // Message 117 has its text set above; m112 is the line expected from kNoNetworkFromNow, so it
  // appears only where result is 0.
  const Case cases[] = {
      {0, 117, "\r\nno server pop.example.jp\r\nm112\r\n", 1},
      {2, 117, "\r\nno server pop.example.jp\r\n", 0},
      {0, 0, "m112\r\n", 1},
      {2, 0, "", 0},
  };
  for (const Case& c : cases) {
    // The flag outlasts a call: without this reset, the 1 set by the first case would fail the
    // second, which expects 0.
    g_no_network_mode = 0;
    home.console.take_output();
    end_failed_connection(c.result, c.failed_message, "pop.example.jp");
    EXPECT_EQ(home.console.take_output(), c.shown) << c.result << " " << c.failed_message;
    EXPECT_EQ(g_no_network_mode, c.no_network_after) << c.result << " " << c.failed_message;
  }
  g_no_network_mode = 0;
}

}  // namespace
}  // namespace korvan
