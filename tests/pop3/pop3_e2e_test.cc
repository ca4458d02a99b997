// The mail check end to end: `korvan -b1` on a pty against a real Dovecot on
// 127.0.0.1, looked at afterwards from both sides: the inbox korvan wrote
// and the server, through Dovecot's log of the commands and a raw session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "client/message_ids.h"
#include "tests/harness/dovecot.h"
#include "tests/harness/dovecot_suite.h"
#include "tests/harness/files.h"
#include "tests/harness/korvan_home.h"
#include "tests/harness/letters.h"
#include "tests/harness/pop3_client.h"
#include "tests/harness/ports.h"
#include "tests/harness/programs.h"

namespace korvan::testing {
namespace {

std::string percent_d(std::string text, int n) {
  size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(n));
  return text;
}

class Pop3EndToEnd : public DovecotSuite {
 protected:
  void seed(const std::vector<Letter>& letters) {
    for (size_t i = 0; i < letters.size(); ++i) server_.add_message(int(i), wire(letters[i]));
  }

  // The commands a check of `count` messages sends after its login;
  // `killed` is the message the kill filter deletes unfetched.
  std::vector<std::string> check_transcript(int count, bool keep, int killed = 0) {
    std::vector<std::string> t = {"STAT"};
    for (int i = 1; i <= count; ++i) {
      const std::string n = std::to_string(i);
      t.push_back("LIST " + n);
      if (keep || killed) t.push_back("TOP " + n + " 1");
      if (i != killed) t.push_back("RETR " + n);
      if (!keep || i == killed) t.push_back("DELE " + n);
    }
    t.push_back("QUIT");
    return t;
  }
};

TEST_P(Pop3EndToEnd, CheckStoresEveryMessageDecodedAndEmptiesTheServer) {
  const std::vector<Letter> letters = three_letters();
  seed(letters);
  KorvanHome::Run r = home_.run({"-b1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(percent_d(shipped_message(msg::kMailCount), 3)), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(shipped_message(msg::kCheckDone)), std::string::npos);

  expect_inbox_holds(home_, letters);
  const auto sessions = server_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0], check_transcript(3, false));
  EXPECT_EQ(server_message_count(server_.port()), 0);

  // Nothing new: the next check stores nothing and says so.
  r = home_.run({"-b1"}, "");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(shipped_message(msg::kNoNewMail)), std::string::npos) << r.output;
  EXPECT_EQ(home_.inbox_index().size(), 3u);
}

TEST_P(Pop3EndToEnd, KeepModeStoresEachMessageOnceAndDeletesNothing) {
  home_.set_config("KeepOnServer", "yes");
  const std::vector<Letter> letters = three_letters();
  seed(letters);
  KorvanHome::Run first = home_.run({"-b1"});
  ASSERT_EQ(first.exit_code, 0) << first.output;
  KorvanHome::Run second = home_.run({"-b1"}, "");
  ASSERT_EQ(second.exit_code, 0) << second.output;

  expect_inbox_holds(home_, letters);
  EXPECT_EQ(occurrences(second.output, shipped_message(msg::kAlreadyFetched)), 3u) << second.output;
  const auto sessions = server_.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0], check_transcript(3, true));
  std::vector<std::string> again = {"STAT"};
  for (const char* n : {"1", "2", "3"}) {
    again.push_back(std::string("LIST ") + n);
    again.push_back(std::string("TOP ") + n + " 1");
  }
  again.push_back("QUIT");
  EXPECT_EQ(sessions[1], again);

  Pop3Client c;
  ASSERT_TRUE(c.connect(server_.port()) && c.login());
  const std::vector<std::string> left = c.retrieve_all();
  c.quit();
  ASSERT_EQ(left.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(left[i], wire(letters[i]));
  // The log of seen messages holds exactly the three Message-Ids.
  EXPECT_EQ(read_file(home_.dir() / "rc/mail_log.db"),
            "<a1@korvan.test>\r\n<b2@korvan.test>\r\n<c3@korvan.test>\r\n");
}

TEST_P(Pop3EndToEnd, KillFilterDeletesOnlyTheMatchingMessageUnfetched) {
  std::vector<Letter> letters = three_letters();
  letters[1].extra_header = "X-Spam-Flag: YES\r\n";
  letters[2].body.push_back("X-Spam-Flag: YES");  // in a body only: no match
  seed(letters);
  home_.set_message(msg::kFirstKillPattern, "X-Spam-Flag: YES");
  KorvanHome::Run r = home_.run({"-b1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(occurrences(r.output, shipped_message(msg::kKilled)), 1u) << r.output;

  expect_inbox_holds(home_, {letters[0], letters[2]});
  const auto sessions = server_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0], check_transcript(3, false, 2));
  EXPECT_EQ(server_message_count(server_.port()), 0);
}

// Passes a connection through to the server, and cuts both sides at the
// client's QUIT without passing it on.
class QuitCutter {
 public:
  explicit QuitCutter(int upstream_port) : upstream_(upstream_port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    for (int tries = 0; tries < 20 && port_ == 0; ++tries) {
      const int port = free_port();
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port_ = port;
    }
    if (port_ == 0 || listen(listen_fd_, 4) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~QuitCutter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listen_fd_);
  }
  int port() const { return port_; }
  bool cut() const { return cut_; }

 private:
  void serve() {
    pollfd p{listen_fd_, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 100) <= 0) {
    }
    if (stop_) return;
    int client = accept(listen_fd_, nullptr, nullptr);
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(upstream_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (client < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (client >= 0) close(client);
      close(server);
      return;
    }
    std::string from_client;
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[16384];
    while (!stop_) {
      if (poll(fds, 2, 100) <= 0) continue;
      if (fds[1].revents) {
        ssize_t n = recv(server, buf, sizeof buf, 0);
        if (n <= 0 || send(client, buf, size_t(n), MSG_NOSIGNAL) != n) break;
      }
      if (fds[0].revents) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        from_client.append(buf, size_t(n));
        size_t quit = from_client.find("QUIT");
        if (quit != std::string::npos && (quit == 0 || from_client[quit - 1] == '\n')) {
          // Pass on what came before QUIT, then drop the connection.
          send(server, from_client.data(), quit, MSG_NOSIGNAL);
          cut_ = true;
          break;
        }
        size_t lf = from_client.rfind('\n');
        if (lf != std::string::npos) {
          if (send(server, from_client.data(), lf + 1, MSG_NOSIGNAL) != ssize_t(lf + 1)) break;
          from_client.erase(0, lf + 1);
        }
      }
    }
    close(client);
    close(server);
  }

  int upstream_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
};

TEST_P(Pop3EndToEnd, DropBeforeQuitLeavesEveryMessageOnTheServer) {
  const std::vector<Letter> letters = three_letters();
  seed(letters);
  QuitCutter cutter(server_.port());
  ASSERT_NE(cutter.port(), 0);
  home_.set_config("Pop3Port", std::to_string(cutter.port()));
  KorvanHome::Run r = home_.run({"-b1"});
  EXPECT_TRUE(cutter.cut());
  // The lost reply to QUIT does not undo a check that stored everything.
  EXPECT_EQ(r.exit_code, 0) << r.output;

  // Every message was stored and marked for deletion, but without QUIT the
  // server deleted none of them: at worst a later check fetches them again.
  expect_inbox_holds(home_, letters);
  const auto sessions = server_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  std::vector<std::string> sent = check_transcript(3, false);
  sent.pop_back();
  EXPECT_EQ(sessions[0], sent);
  EXPECT_EQ(server_message_count(server_.port()), 3);
}

TEST_P(Pop3EndToEnd, WrongPasswordSwitchesToNoNetworkMode) {
  seed(three_letters());
  KorvanHome::Run r = home_.run({"-b1"}, "wrong");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  std::string refused = shipped_message(msg::kPasswordRefused);
  refused.replace(refused.find("%s"), 2, "alice");
  for (const std::string& text :
       {refused, shipped_message(msg::kLoginFailed), shipped_message(msg::kNoNetworkFromNow),
        shipped_message(msg::kFailedGivingUp)}) {
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }

  // Interactively the run goes on without the network: c only says so.
  std::unique_ptr<PtySession> s = home_.start({});
  ASSERT_TRUE(s->wait_for(shipped_message(msg::kNoNetworkFromNow)));
  ASSERT_TRUE(s->wait_for(shipped_message(msg::kKeyPrompt)));
  const size_t before = s->output().size();
  s->send("c\r");
  ASSERT_TRUE(s->wait_for(shipped_message(msg::kNoNetworkMode)));
  EXPECT_NE(s->output().find(shipped_message(msg::kNoNetworkMode), before), std::string::npos);
  s->send("q\r");
  EXPECT_EQ(s->wait_exit(), 0);

  EXPECT_TRUE(home_.inbox_index().empty());
  // Both logins were refused: no command reached the mailbox.
  EXPECT_TRUE(server_.sessions().empty());
  EXPECT_EQ(server_message_count(server_.port()), 3);
}

INSTANTIATE_TEST_SUITE_P(Builds, Pop3EndToEnd, ::testing::ValuesIn(client_programs()),
                         program_name);

}  // namespace
}  // namespace korvan::testing
