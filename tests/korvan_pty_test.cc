// The korvan program on a real pseudo-terminal, with the shipped settings.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/message_ids.h"
#include "tests/harness/files.h"
#include "tests/harness/korvan_home.h"
#include "tests/harness/programs.h"
#include "tests/pty_session.h"

namespace korvan::testing {
namespace {

// The settings a new pty starts with, as the kernel gives them.
termios fresh_pty_attributes() {
  int master, slave;
  // Stays all zero if openpty() fails.
  termios t{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &t);
    close(master);
    close(slave);
  }
  return t;
}

// Compares the flags and read limits that raw mode changes; the control flags and the other
// control characters are not looked at. EXPECT lets one run report every difference.
void expect_same_terminal(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
  EXPECT_EQ(a.c_cc[VTIME], b.c_cc[VTIME]);
}

// Gives each test a new home holding the two shipped rc files and no korvan.ini, so the program
// starts without a saved password and asks for one.
class KorvanPty : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvan-pty-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X's in place, so `pattern` holds the real path
    // afterwards. A failure here keeps the test body from running.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / "rc");
    for (const char* f : {"string.rc", "config.rc"})
      fs::copy_file(fs::path(KORVAN_SHIPPED_RC) / f, home_ / "rc" / f);
  }
  void TearDown() override { fs::remove_all(home_); }

  // `with_home` false leaves KORVAN out, for the start that must fail without it.
  std::map<std::string, std::string> env(bool with_home = true) const {
    std::map<std::string, std::string> e = {
        {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm"}};
    if (with_home) e["KORVAN"] = home_.string();
    return e;
  }

  fs::path home_;
};

TEST_F(KorvanPty, RawModeCtrlCIgnoredBannerShownAndTerminalRestored) {
  PtySession s({KORVAN_BINARY, "-n"}, env());
  s.settle();
  termios inside = s.attributes();
  // The mask is 0 only if line buffering, echo and signal keys are all off.
  EXPECT_EQ(inside.c_lflag & (ICANON | ECHO | ISIG), 0u);
  s.send("secret\r");
  ASSERT_TRUE(s.wait_for(shipped_message(msg::kKeyPrompt)));
  // With ISIG off the terminal passes this on as a plain byte and raises no SIGINT.
  s.send("\x03");
  s.settle();
  // With WNOHANG, 0 means the child has not ended.
  EXPECT_EQ(waitpid(s.pid(), nullptr, WNOHANG), 0) << "Ctrl-C ended the program";
  s.send("?");
  s.settle();
  s.send("q\r");
  EXPECT_EQ(s.wait_exit(), 0);
  const std::string& out = s.output();
  // The Japanese banner and menu reach the UTF-8 terminal, the banner twice.
  size_t banner = out.find(shipped_message(msg::kBannerTitle));
  ASSERT_NE(banner, std::string::npos);
  // Searching from banner + 1 skips the first banner, so this finds a second one.
  EXPECT_NE(out.find(shipped_message(msg::kBannerTitle), banner + 1), std::string::npos);
  EXPECT_NE(out.find(shipped_message(msg::kMainMenuTitle)), std::string::npos);
  EXPECT_NE(out.find("      for PktDriver"), std::string::npos);
  // The program has ended by now, so these are the settings it left behind.
  expect_same_terminal(s.attributes(), fresh_pty_attributes());

  struct stat st;
  ASSERT_EQ(stat((home_ / "rc/korvan.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8764);
  // The mask drops the file type bits: 0100600 becomes 0600. Only the owner may read the file,
  // which holds the saved password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every client build installs its table before the client starts: the
// terminal goes raw before the password prompt (the password is never echoed)
// and the banner names the build's transport.
TEST_F(KorvanPty, EveryBuildStartsRawWithItsTransportInTheBanner) {
  for (const ClientProgram& b : client_programs()) {
    SCOPED_TRACE(b.name);
    ASSERT_FALSE(b.label.empty()) << "no banner label known for " << b.name;
    // The run of the build before saved its password here. With the file still there, this build
    // would not ask, and the "secret" typed below would go to the menu. Removing an absent file is
    // no error, so the first round works too.
    fs::remove(home_ / "rc/korvan.ini");
    PtySession s({b.path, "-n"}, env());
    s.settle();
    // Checked before the password is typed, since echo must be off by then.
    EXPECT_EQ(s.attributes().c_lflag & (ICANON | ECHO | ISIG), 0u);
    s.send("secret\r");
    ASSERT_TRUE(s.wait_for(shipped_message(msg::kKeyPrompt)));
    s.send("q\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(s.output().find(std::string("      for ") + b.label), std::string::npos);
    EXPECT_EQ(s.output().find("secret"), std::string::npos) << "the password was echoed";
  }
}

// The way out of a failed start must undo raw mode as well, or the user's shell would be left
// without echo.
TEST_F(KorvanPty, FailedStartRestoresTerminalAndExitsOne) {
  PtySession s({KORVAN_BINARY, "-n"}, env());
  s.settle();
  s.send("\x1b");  // ESC at the password prompt gives up the start
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_NE(s.output().find(shipped_message(msg::kFailedGivingUp)), std::string::npos);
  expect_same_terminal(s.attributes(), fresh_pty_attributes());
}

TEST_F(KorvanPty, HangUpEndsRunWithExitOne) {
  PtySession s({KORVAN_BINARY, "-n"}, env());
  s.send("secret\r");
  // Waiting for the key prompt places the hang-up in the running client, after the start has
  // succeeded.
  ASSERT_TRUE(s.wait_for(shipped_message(msg::kKeyPrompt)));
  // Closing the master side hangs up the terminal, as when a connection drops. No comparison of
  // the terminal settings follows, as the pty is gone.
  s.close_master();
  EXPECT_EQ(s.wait_exit(), 1);
}

TEST_F(KorvanPty, StartFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool with_home;
    std::string config;  // empty: the shipped one
    std::string string_rc_tail;
    std::string expected;
  };
  // Each case breaks one thing and leaves the rest as shipped, so the expected text can come from
  // that fault alone. The config without PopAddress must be reported by the name of the missing
  // key. The last text stops at the bracket, so what follows it is left open.
  const Case cases[] = {
      {"illegal option", {"-x"}, true, "", "", "Illegal option."},
      {"no KORVAN", {"-n"}, false, "", "", " Set korvan_directory path [KORVAN=] ."},
      {"missing key",
       {"-n"},
       true,
       "UserName=a\r\nPopServer=b\r\nKanjiCode=jis\r\n",
       "",
       "PopAddress"},
      {"gap in string.rc", {"-n"}, true, "", "0400 \"x\"\r\n", "string.rc: Illegal line ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A config replaces the shipped file, while a string.rc tail is added to its end. Both streams
    // are temporaries that close with their statement, so the program started below reads complete
    // files.
    if (!c.config.empty()) {
      std::ofstream(home_ / "rc/config.rc", std::ios::binary | std::ios::trunc) << c.config;
    }
    if (!c.string_rc_tail.empty()) {
      std::ofstream(home_ / "rc/string.rc", std::ios::binary | std::ios::app) << c.string_rc_tail;
    }
    // Each case has one option, and only args[0] is passed on.
    PtySession s({KORVAN_BINARY, c.args[0]}, env(c.with_home));
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_NE(s.output().find(c.expected), std::string::npos) << s.output();
    // A failed start must not leave a settings cache behind.
    EXPECT_FALSE(fs::exists(home_ / "rc/korvan.ini"));
    // Puts both files back for the next case. Without overwrite_existing the copy would throw, as
    // the targets exist.
    fs::copy_file(fs::path(KORVAN_SHIPPED_RC) / "config.rc", home_ / "rc/config.rc",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(KORVAN_SHIPPED_RC) / "string.rc", home_ / "rc/string.rc",
                  fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace korvan::testing
