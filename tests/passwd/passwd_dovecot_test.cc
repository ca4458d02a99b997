// A password changed from the options menu of the real program, end to end:
// the scripted service writes it into a throwaway Dovecot's passwd-file, the
// client keeps it in its settings cache, and the next mail check logs in
// with it without asking, while Dovecot no longer takes the old one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/message_ids.h"
#include "tests/harness/dovecot.h"
#include "tests/harness/files.h"
#include "tests/harness/korvan_home.h"
#include "tests/harness/letters.h"
#include "tests/harness/pop3_client.h"
#include "tests/harness/programs.h"
#include "tests/passwd/passwd_harness.h"

namespace korvan::testing {
namespace {

constexpr char kMainMenu[] = "s:作成 i:受信箱 m:フォルダ";
constexpr char kOptionsTitle[] = "== その他 ==";
constexpr char kPasswordItem[] = "p:パスワード変更";
constexpr char kNewPassword[] = "fresh42";

class PasswordChangeWithDovecot : public ::testing::TestWithParam<ClientProgram> {};

TEST_P(PasswordChangeWithDovecot, NextCheckLogsInWithTheNewPasswordWithoutAsking) {
  if (!DovecotServer::installed()) GTEST_SKIP() << "dovecot is not installed (or not root)";
  DovecotServer dovecot;
  ASSERT_TRUE(dovecot.start()) << dovecot.error();
  PasswdService service;
  ASSERT_TRUE(
      service.start("alice:secret\n", {"--dovecot-passwd", (dovecot.dir() / "passwd").string()}));

  KorvanHome home(GetParam().path);
  home.use_server(dovecot.port());
  home.set_config("PasswdPort", std::to_string(service.port()));
  home.set_config("PasswordChange", "yes");
  home.set_config("CheckAtStart", "no");
  home.set_config("IdleTime", "0");
  home.set_sock_delay(5);

  // The first check asks for the password and keeps it in the cache.
  KorvanHome::Run first = home.run({"-b1"}, "secret");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  ASSERT_TRUE(home.has_settings_cache());

  // o, then p in the options menu; hold-key mode wants Enter after a letter.
  {
    std::unique_ptr<PtySession> s = home.start({});
    ASSERT_TRUE(s->wait_for(kMainMenu)) << s->output();
    s->settle();
    s->send("o\r");
    ASSERT_TRUE(s->wait_for(kOptionsTitle)) << s->output();
    ASSERT_TRUE(s->wait_for(kPasswordItem)) << s->output();
    s->settle();
    s->send("p\r");
    ASSERT_TRUE(s->wait_for(shipped_message(msg::kCurrentPasswordPrompt))) << s->output();
    s->send("secret\r");
    ASSERT_TRUE(s->wait_for(shipped_message(msg::kNewPasswordPrompt))) << s->output();
    s->send(std::string(kNewPassword) + "\r");
    ASSERT_TRUE(s->wait_for(shipped_message(msg::kNewPasswordAgainPrompt))) << s->output();
    s->send(std::string(kNewPassword) + "\r");
    ASSERT_TRUE(s->wait_for(shipped_message(msg::kPasswordChanged))) << s->output();
    s->settle();
    s->send("\x1b");
    s->settle();
    s->send("q\r");
    EXPECT_EQ(s->wait_exit(20), 0) << s->output();
    EXPECT_EQ(s->output().find(shipped_message(msg::kPasswordUnchanged)), std::string::npos)
        << s->output();
  }
  // The shipped settings end the dialogue without quit; a quit may follow.
  const std::string dialogue =
      "user alice\r\npass secret\r\nnewpass " + std::string(kNewPassword) + "\r\n";
  EXPECT_EQ(service.log().substr(0, dialogue.size()), dialogue);
  EXPECT_EQ(read_file(dovecot.dir() / "passwd"),
            "alice:{PLAIN}" + std::string(kNewPassword) + "\n");

  // Dovecot now refuses the old password and takes the new one.
  {
    Pop3Client old_login;
    ASSERT_TRUE(old_login.connect(dovecot.port()));
    EXPECT_FALSE(old_login.login("alice", "secret"));
  }
  {
    Pop3Client new_login;
    ASSERT_TRUE(new_login.connect(dovecot.port()));
    EXPECT_TRUE(new_login.login("alice", kNewPassword));
    new_login.quit();
  }

  // A letter that arrives after the change is fetched by a check that types
  // nothing: the cache holds the new password.
  const Letter letter = three_letters()[0];
  dovecot.add_message(0, wire(letter));
  KorvanHome::Run check = home.run({"-b1"}, "", 60);
  ASSERT_EQ(check.exit_code, 0) << check.output;
  EXPECT_EQ(check.output.find(shipped_message(msg::kPopPasswordPrompt)), std::string::npos)
      << check.output;
  expect_inbox_holds(home, {letter});
  dovecot.wait_sessions_ended();
  Pop3Client after;
  ASSERT_TRUE(after.connect(dovecot.port()) && after.login("alice", kNewPassword));
  EXPECT_EQ(after.stat(), 0);
  after.quit();
}

INSTANTIATE_TEST_SUITE_P(Builds, PasswordChangeWithDovecot, ::testing::ValuesIn(client_programs()),
                         program_name);

}  // namespace
}  // namespace korvan::testing
