#include "client/client_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/message_ids.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/test_support.h"

namespace korvan {
namespace {

ClientOptions parse(const std::vector<std::string>& words) { return testing::parse_options(words); }

TEST(ClientOptions, Table) {
  struct Case {
    std::vector<std::string> args;
    bool legal;
    int batch;
    bool no_network, verify, forget;
  };
  const Case cases[] = {
      {{}, true, 0, false, false, false},           {{"-n"}, true, 0, true, false, false},
      {{"/N"}, true, 0, true, false, false},        {{"-nv"}, true, 0, true, true, false},
      {{"-xp"}, true, 0, false, false, true},       {{"-b"}, true, 1, false, false, false},
      {{"-b0"}, true, 1, false, false, false},      {{"-b1"}, true, 2, false, false, false},
      {{"-b2x"}, true, 3, false, false, false},     {{"-bn"}, true, 1, true, false, false},
      {{"-b", "-n"}, true, 1, true, false, false},  {{"-b5"}, false, 0, false, false, false},
      {{"-b3"}, false, 0, false, false, false},     {{"-x"}, false, 0, false, false, false},
      {{"x"}, false, 0, false, false, false},       {{"n"}, false, 0, false, false, false},
      {{"-n", "v"}, false, 0, false, false, false},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    ClientOptions o = parse(c.args);
    EXPECT_EQ(o.legal, c.legal) << label;
    if (!c.legal) continue;
    EXPECT_EQ(o.batch_mode, c.batch) << label;
    EXPECT_EQ(o.no_network, c.no_network) << label;
    EXPECT_EQ(o.verify, c.verify) << label;
    EXPECT_EQ(o.forget_password, c.forget) << label;
  }
}

class ClientMainTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.console.take_output(); }

  int run(std::vector<std::string> words) {
    std::vector<char*> argv;
    static char program[] = "korvan";
    argv.push_back(program);
    for (auto& w : words) argv.push_back(w.data());
    g_no_network_mode = 0;
    g_voice_mode = 0;
    return client_main(int(argv.size()), argv.data());
  }

  testing::TempHome home_;
};

TEST_F(ClientMainTest, IllegalOptionShowsUsageAndCreatesNothing) {
  home_.write_config();
  EXPECT_EQ(run({"-x"}), 1);
  std::string out = home_.console.take_output();
  EXPECT_EQ(out,
            "\r\nIllegal option.\r\n"
            "korvan [-nvp] (n:noNet mode  v:Verify mailbox  p:clear Password)\r\n"
            "      [-b<n>] (b:Batch mode  <n>:0.check&send 1.check 2.send)\r\n");
  struct stat st;
  EXPECT_NE(stat(home_.rc("korvan.ini").c_str(), &st), 0);
}

TEST_F(ClientMainTest, FirstStartAsksPasswordShowsBannerAndQuits) {
  home_.write_config();
  home_.console.type("secret\rq\r");
  EXPECT_EQ(run({"-n"}), 0);
  std::string out = home_.console.take_output();
  EXPECT_NE(out.find("m52"), std::string::npos);      // the password prompt
  EXPECT_NE(out.find("created"), std::string::npos);  // the new cache
  EXPECT_NE(out.find("\r\nm0\r\nm1\r\nm2\r\n      for PktDriver\r\n"
                     "user taro at mail.example.jp\r\n"),
            std::string::npos);
  EXPECT_NE(out.find("m34\r\n"), std::string::npos);  // no-network notice
  EXPECT_NE(out.find("\r\nm4\r\n\r\nm5\r\nm33"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 6), "m151\r\n");
  struct stat st;
  ASSERT_EQ(stat(home_.rc("korvan.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8764);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_STREQ(g_settings.pop_password, "secret");
}

TEST_F(ClientMainTest, QuestionMarkShowsBannerAgainAndOtherKeysAreIgnored) {
  home_.write_config();
  home_.console.type("pw\r?xq\r");
  EXPECT_EQ(run({"-n"}), 0);
  std::string out = home_.console.take_output();
  size_t first = out.find("      for PktDriver");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("      for PktDriver", first + 1), std::string::npos);
}

TEST_F(ClientMainTest, VoiceModeDropsKeyLineAndHelpPrintsIt) {
  home_.write("rc/string.rc", testing::ascii_string_rc({{msg::kVoiceSwitch, "VOICE"}}));
  home_.write_config();
  home_.console.type("pw\r?q\r");
  EXPECT_EQ(run({"-n"}), 0);
  EXPECT_EQ(g_voice_mode, 1);
  std::string out = home_.console.take_output();
  EXPECT_EQ(out.find("for PktDriver"), std::string::npos);
  EXPECT_EQ(out.find("user taro"), std::string::npos);
  // m5 appears only as the answer to '?'.
  size_t help = out.find("m5\r\n");
  ASSERT_NE(help, std::string::npos);
  EXPECT_EQ(out.find("m5\r\n", help + 1), std::string::npos);
}

TEST_F(ClientMainTest, MissingRequiredKeyFailsStart) {
  home_.write("rc/config.rc", "UserName=taro\r\nPopServer=x\r\nKanjiCode=jis\r\n");
  EXPECT_EQ(run({"-n"}), 1);
  EXPECT_NE(home_.console.take_output().find("missing PopAddress"), std::string::npos);
}

TEST_F(ClientMainTest, ForcedCheckInPasswordMode3EndsRunWhenCheckFails) {
  // Mode 3 turns the network on whatever -n said; the check cannot succeed
  // in this build, so the start fails with message 66.
  home_.write_config("PasswordMode=3\r\n");
  home_.console.type("pw\r");
  EXPECT_EQ(run({"-n"}), 1);
  EXPECT_EQ(g_no_network_mode, 0);
  std::string out = home_.console.take_output();
  EXPECT_EQ(out.find("m34"), std::string::npos);
  EXPECT_NE(out.find("m66\r\n"), std::string::npos);
}

TEST_F(ClientMainTest, BatchSendOnlyWithEmptyOutboxSaysSoAndSucceeds) {
  home_.write_config("CheckAtStart=no\r\n");
  home_.console.type("pw\r");
  EXPECT_EQ(run({"-b2"}), 0);
  EXPECT_NE(home_.console.take_output().find("m77\r\n"), std::string::npos);
}

TEST_F(ClientMainTest, BatchRunInNoNetworkModeSendsNothingAndSucceeds) {
  home_.write_config();
  home_.console.type("pw\r");
  EXPECT_EQ(run({"-n", "-b0"}), 0);
  std::string out = home_.console.take_output();
  EXPECT_NE(out.find("m34\r\n"), std::string::npos);
  EXPECT_EQ(out.find("m77"), std::string::npos);
}

TEST_F(ClientMainTest, BatchSendThatSendsNothingFails) {
  home_.write_config("CheckAtStart=no\r\n");
  home_.write("mailbox/outbox.idx", std::string(76, '\0'));
  home_.console.type("pw\r");
  EXPECT_EQ(run({"-b2"}), 1);
}

TEST_F(ClientMainTest, BatchCheckFailureEndsRun) {
  home_.write_config();
  home_.console.type("pw\r");
  EXPECT_EQ(run({"-b1"}), 1);
  EXPECT_NE(home_.console.take_output().find("m66\r\n"), std::string::npos);
}

}  // namespace
}  // namespace korvan
