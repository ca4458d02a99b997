// The password change of the packet-driver build over real sockets, against
// the scripted service on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/password_change.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/settings_cache.h"
#include "client/test_support.h"
#include "platform/wattcp/wattcp.h"
#include "tests/passwd/passwd_harness.h"

namespace korvan {
namespace {

// Each test starts the service itself with its own accounts and options, points the settings at
// its port, queues the keys, then calls change_password. As service is declared after home, it is
// destroyed first.
class PasswdServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A broken dialogue fails within seconds instead of the kit's default.
    wattcp::testing::set_sock_delay(5);
    // Only this bit is added; the other options stay as they were. The logs expected below end in
    // quit after an accepted newpass, but not after a refused pass.
    g_settings.option_word2 |= uint16_t(1u << kPasswdSendQuit);
  }
  void TearDown() override { wattcp::testing::set_sock_delay(0); }

  testing::TempHome home;
  testing::PasswdService service;
};

TEST_F(PasswdServiceTest, TheServiceTakesTheNewPasswordAndTheCacheKeepsIt) {
  ASSERT_TRUE(service.start("hanako:x\ntaro:old secret\n", {"--junk-lines", "2"}));
  testing::use_passwd_service(service.port(), "taro", "old secret", 0);
  // The keys are queued before the call that reads them: the current password, then the new one
  // twice, each ended by a carriage return.
  home.console.type("old secret\rNew-pw 2\rNew-pw 2\r");

  EXPECT_EQ(change_password(), 1);
  // stop() waits for the service to end, so the log and the accounts are read after its last
  // write.
  service.stop();
  EXPECT_EQ(service.log(), "user taro\r\npass old secret\r\nnewpass New-pw 2\r\nquit\r\n");
  EXPECT_EQ(service.accounts(), "hanako:x\ntaro:New-pw 2\n");
  const std::string out = home.console.take_output();
  // Neither password may be echoed to the console while it is typed.
  EXPECT_EQ(out.find("New-pw"), std::string::npos) << out;
  EXPECT_EQ(out.find("old secret"), std::string::npos) << out;

  // The next start reads the new password from the cache.
  std::memset(g_settings.pop_password, 0, sizeof g_settings.pop_password);
  // With the field zeroed, a match can only come from what the cache held.
  ASSERT_EQ(read_settings_cache(), 1);
  EXPECT_STREQ(g_settings.pop_password, "New-pw 2");
}

TEST_F(PasswdServiceTest, ARefusalOfTheOldPasswordChangesNothing) {
  // The account's password was changed elsewhere: the client's is stale.
  ASSERT_TRUE(service.start("taro:changed elsewhere\n"));
  testing::use_passwd_service(service.port(), "taro", "stale", 0);
  // Written beforehand so that there is a file to compare: a refused change must leave it byte for
  // byte the same.
  ASSERT_EQ(write_settings_cache(), 1);
  const std::string cache = home.read("rc/korvan.ini");
  home.console.type("stale\rnew\rnew\r");

  EXPECT_EQ(change_password(), 0);
  service.stop();
  // The dialogue ends at the refused pass; the new password is never sent.
  EXPECT_EQ(service.log(), "user taro\r\npass stale\r\n");
  EXPECT_EQ(service.accounts(), "taro:changed elsewhere\n");
  EXPECT_NE(home.console.take_output().find("500 Old password is incorrect.\r\n"),
            std::string::npos);
  EXPECT_STREQ(g_settings.pop_password, "stale");
  EXPECT_EQ(home.read("rc/korvan.ini"), cache);
  // A refusal is an answer from a working service, so unlike a failed connection it leaves the
  // network on.
  EXPECT_EQ(g_no_network_mode, 0);
}

// The result is settled once newpass is accepted: a 500 reply to quit is shown, yet the call still
// returns 1 and the new password is kept.
TEST_F(PasswdServiceTest, ARefusedQuitLeavesThePasswordChanged) {
  ASSERT_TRUE(service.start("taro:old\n", {"--refuse-quit"}));
  testing::use_passwd_service(service.port(), "taro", "old", 2);
  home.console.type("old\rnew\rnew\r");
  EXPECT_EQ(change_password(), 1);
  service.stop();
  EXPECT_EQ(service.log(), "user taro\r\npass old\r\nnewpass new\r\nquit\r\n");
  EXPECT_STREQ(g_settings.pop_password, "new");
  EXPECT_NE(home.console.take_output().find("500 Not now.\r\n"), std::string::npos);
}

TEST_F(PasswdServiceTest, NoServiceListeningSwitchesTheNetworkOff) {
  // Starting and stopping the service yields a port that was just in use and now has no listener.
  ASSERT_TRUE(service.start("taro:old\n"));
  const int port = service.port();
  service.stop();
  testing::use_passwd_service(port, "taro", "old", 0);
  home.console.type("old\rnew\rnew\r");
  EXPECT_EQ(change_password(), 0);
  EXPECT_EQ(g_no_network_mode, 1);
  EXPECT_STREQ(g_settings.pop_password, "old");
  // Message 112 of the test table.
  EXPECT_NE(home.console.take_output().find("m112\r\n"), std::string::npos);
}

}  // namespace
}  // namespace korvan
