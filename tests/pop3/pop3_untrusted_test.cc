// Hostile text and unwatched runs, end to end against a real Dovecot and
// the scripted fault server: a letter whose header fields hold terminal
// controls is listed with '?' in their place, an -ERR line with an ESC is
// shown the same way, and batch runs without a terminal (stdin from
// /dev/null, a new session without a controlling terminal, stdin closed)
// fetch every message and end with their normal exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "client/message_ids.h"
#include "tests/harness/child.h"
#include "tests/harness/dovecot.h"
#include "tests/harness/dovecot_suite.h"
#include "tests/harness/files.h"
#include "tests/harness/korvan_home.h"
#include "tests/harness/pop3_client.h"
#include "tests/harness/pop3_fault_server.h"
#include "tests/harness/programs.h"

namespace korvan::testing {
namespace {

// "Subject:" and "From:" carrying clear-screen, a title change, hidden
// text, back-spaces and a C1 CSI byte, as raw header bytes.
const std::string kHostileSubject =
    "A\x1b[2JB\x1b]0;x\aC\x1b[8mD\b\bE\x9b"
    "2J";
const std::string kShownSubject = "A?[2JB?]0;x?C?[8mD??E?2J";
const std::string kHostileName = "Eve\x1b[1A\x1b[7m";
const std::string kShownName = "Eve?[1A?[7m";

std::string hostile_letter() {
  return "From: " + kHostileName +
         " <eve@example.jp>\r\n"
         "To: alice@example.jp\r\n"
         "Subject: " +
         kHostileSubject +
         "\r\n"
         "Date: Mon, 6 Jan 2025 10:11:12 +0900\r\n"
         "Message-Id: <hostile@example.jp>\r\n"
         "\r\n"
         "body\r\n";
}

std::string plain_letter(int n) {
  return "From: Bob <bob@example.jp>\r\nTo: alice@example.jp\r\nSubject: plain " +
         std::to_string(n) + "\r\nDate: Mon, 6 Jan 2025 10:11:12 +0900\r\nMessage-Id: <plain" +
         std::to_string(n) + "@example.jp>\r\n\r\nbody " + std::to_string(n) + "\r\n";
}

enum class Stdin { kDevNull, kClosed };

// Runs the program without any terminal: stdin from /dev/null or closed, output
// to a file, optionally in a session of its own (setsid: no controlling
// terminal). Returns the exit status (-1 when it did not end in time).
int run_without_terminal(const KorvanHome& home, const std::vector<std::string>& args, Stdin in,
                         bool new_session, std::string* output) {
  const fs::path out_path = home.dir() / "batch.out";
  std::vector<std::string> argv = {home.program()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env_text = environment_entries(home.environment());
  std::vector<char*> cargv = exec_words(argv), cenv = exec_words(env_text);

  const pid_t pid = fork();
  if (pid == 0) {
    if (new_session) setsid();
    if (in == Stdin::kDevNull) {
      const int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
      close(fd);
    } else {
      close(0);
    }
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    close(out);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  *output = read_file(out_path);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Untrusted : public DovecotSuite {
 protected:
  void SetUp() override {
    DovecotSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    home_.set_config("CheckAtStart", "no");
  }
  // A first run on a pty saves the password, as a user's first run does.
  void save_password() {
    const KorvanHome::Run r = home_.run({"-b1"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_TRUE(home_.has_settings_cache());
  }
};

TEST_P(Untrusted, HostileHeaderFieldsAreListedWithQuestionMarks) {
  server_.add_message(0, hostile_letter());
  server_.add_message(1, plain_letter(2));
  save_password();
  ASSERT_EQ(home_.inbox_index().size(), 2u);

  std::unique_ptr<PtySession> s = home_.start({"-n"});
  ASSERT_TRUE(s->wait_for(shipped_message(msg::kMainMenuKeys), 10)) << s->output();
  s->send("i\r");
  ASSERT_TRUE(s->wait_for("plain 2", 10)) << s->output();
  s->settle();
  const std::string screen = s->output();
  s->send("\x1b");
  s->settle();
  s->send("q\r");
  s->wait_exit(10);

  // The list line shows each control byte as '?' and the entry after it
  // is left whole; the message table writes no escape sequence, so none
  // may reach the terminal at all.
  EXPECT_NE(screen.find("   1|*|"), std::string::npos) << screen;
  EXPECT_NE(screen.find(kShownSubject), std::string::npos) << screen;
  EXPECT_NE(screen.find(kShownName), std::string::npos) << screen;
  EXPECT_NE(screen.find("   2|*|"), std::string::npos) << screen;
  EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
  EXPECT_EQ(screen.find('\a'), std::string::npos) << screen;
  EXPECT_EQ(screen.find('\b'), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\xc2\x9b"), std::string::npos) << screen;  // U+009B as UTF-8
}

TEST_P(Untrusted, BatchRunsWithoutATerminalFetchEveryMessage) {
  save_password();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Stdin in;
    bool new_session;
  };
  const Case cases[] = {
      {"-b1 </dev/null", {"-b1"}, Stdin::kDevNull, false},
      {"setsid -b1 </dev/null", {"-b1"}, Stdin::kDevNull, true},
      {"-b0, stdin closed", {"-b0"}, Stdin::kClosed, true},
  };
  size_t stored = 0;
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i, ++key) server_.add_message(key, plain_letter(key));
    std::string output;
    EXPECT_EQ(run_without_terminal(home_, c.args, c.in, c.new_session, &output), 0) << output;
    stored += 3;
    EXPECT_EQ(home_.inbox_index().size(), stored) << output;
    EXPECT_EQ(server_message_count(server_.port()), 0);
  }
  // An interactive run still ends with 1 at the end of its input.
  std::string output;
  EXPECT_EQ(run_without_terminal(home_, {"-n"}, Stdin::kDevNull, false, &output), 1) << output;
}

class UntrustedFaultServer : public ::testing::TestWithParam<ClientProgram> {};

TEST_P(UntrustedFaultServer, AnErrLineWithAnEscapeIsShownWithQuestionMarks) {
  KorvanHome home(GetParam().path);
  Pop3FaultServer server;
  ASSERT_TRUE(server.start({"--err-at", "USER", "--err-text", "no\\x1b[2J\\x1b]0;t\\x07user"},
                           {plain_letter(1)}));
  home.use_server(server.port());
  home.set_sock_delay(5);
  const KorvanHome::Run r = home.run({"-b1"});
  server.stop(5);
  EXPECT_NE(r.output.find("-ERR no?[2J?]0;t?user"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find('\a'), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Builds, Untrusted, ::testing::ValuesIn(client_programs()), program_name);
INSTANTIATE_TEST_SUITE_P(Builds, UntrustedFaultServer, ::testing::ValuesIn(client_programs()),
                         program_name);

}  // namespace
}  // namespace korvan::testing
