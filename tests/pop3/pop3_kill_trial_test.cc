// SIGKILL trials: each client build with -b1 against a Dovecot mailbox of 200 messages,
// killed at random points of the check. After every kill each message is
// on the server or stored whole in the inbox (a duplicate is allowed, a loss
// never), and the inbox index is in step with its data file except for at
// most one message at the end that has data and no record yet. The builds
// share one budget of trials and time.
//
// KORVAN_TRIAL_SEED=<n> repeats a run's random delays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "tests/harness/child.h"
#include "tests/harness/clock.h"
#include "tests/harness/dovecot.h"
#include "tests/harness/dovecot_suite.h"
#include "tests/harness/encoding.h"
#include "tests/harness/files.h"
#include "tests/harness/korvan_home.h"
#include "tests/harness/letters.h"
#include "tests/harness/pop3_client.h"
#include "tests/harness/programs.h"

namespace korvan::testing {
namespace {

constexpr int kMessages = 200;
// For all builds together: each build takes its share.
constexpr int kMaxTrials = 30;
constexpr int kTrialBudgetMs = 40000;

Letter numbered_letter(int n) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", n);
  Letter l;
  l.name = "山田太郎";
  l.address = "yamada@example.jp";
  l.subject = std::string("試験メール #") + number;
  l.body = {"お疲れさまです。", "これは " + std::string(number) + " 番目の試験メールです。", "",
            "日本語の本文を何行か書いておきます。", "よろしくお願いします。"};
  l.id = "trial" + std::string(number) + "@korvan.test";
  return l;
}

// The message number of a stored or served message, from its Message-Id;
// 0 when it has none of ours.
int number_of(const std::string& message) {
  const std::string id = header_value(message, "Message-Id");
  if (id.rfind("<trial", 0) != 0 || id.size() < 9) return 0;
  return std::atoi(id.c_str() + 6);
}

// The program -b1 with the saved password, its input an open pipe with nothing
// in it (no key is ever waiting) and its output to a file.
class BatchRun {
 public:
  BatchRun(const KorvanHome& home, const fs::path& output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    keys_ = fds[1];
    std::vector<std::string> env = environment_entries(home.environment());
    std::vector<std::string> words = {home.program(), "-b1"};
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fds[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> envp = exec_words(env), argv = exec_words(words);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(fds[0]);
  }
  ~BatchRun() {
    kill_now();
    if (keys_ >= 0) close(keys_);
  }
  // SIGKILL at once; true when the program was still running. When it had
  // ended, exit_code() gives how.
  bool kill_now() {
    if (pid_ <= 0) return false;
    int status = 0;
    const bool running = waitpid(pid_, &status, WNOHANG) == 0;
    if (running) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    } else {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_ = -1;
    return running;
  }
  int exit_code() const { return exit_code_; }
  // Waits for the end; the exit status, -1 after `seconds` (then killed).
  int wait(int seconds) {
    const long long end = now_ms() + seconds * 1000LL;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (now_ms() > end) {
        kill_now();
        return -1;
      }
      usleep(5000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
  int exit_code_ = -1;
};

class Pop3KillTrials : public DovecotSuite {
 protected:
  void SetUp() override {
    DovecotSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int n = 1; n <= kMessages; ++n) letters_.push_back(numbered_letter(n));
  }

  void fill_server() {
    server_.clear_mailbox();
    for (int n = 1; n <= kMessages; ++n) server_.add_message(n, wire(letters_[size_t(n - 1)]));
  }

  void empty_inbox() {
    fs::remove(home_.dir() / "mailbox/inbox");
    fs::remove(home_.dir() / "mailbox/inbox.idx");
  }

  struct InboxState {
    size_t stored = 0;  // messages with their records
    bool tail = false;  // and one more with data only
  };

  // Checks the state a killed check left.
  InboxState expect_nothing_lost(int trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::vector<store::MessageIndexRecord> index = home_.inbox_index();
    const std::vector<std::string> data = home_.inbox_messages();
    EXPECT_EQ(fs::exists(home_.dir() / "mailbox/inbox.idx")
                  ? fs::file_size(home_.dir() / "mailbox/inbox.idx") % store::kIndexRecordSize
                  : 0u,
              0u)
        << "a torn index record";
    EXPECT_TRUE(data.size() == index.size() || data.size() == index.size() + 1)
        << data.size() << " messages in the data file, " << index.size() << " records";

    std::set<int> stored;
    for (size_t i = 0; i < data.size(); ++i) {
      const int n = number_of(data[i]);
      EXPECT_GE(n, 1) << "message " << i + 1 << " of the data file is not ours";
      if (n < 1 || n > kMessages) continue;
      const Letter& l = letters_[size_t(n - 1)];
      const std::string form = stored_form(l);
      const std::string body = data[i].substr(data[i].find("\r\n") + 2);
      if (i < index.size()) {
        // Record i describes message i, which is complete.
        EXPECT_EQ(body, form) << "message " << i + 1;
        EXPECT_EQ(std::string(index[i].subject), to_sjis(l.subject)) << "record " << i + 1;
        EXPECT_EQ(index[i].size, stored_size(l)) << "record " << i + 1;
        stored.insert(n);
      } else {
        // The data-only tail: a message cut short, nothing else.
        EXPECT_EQ(form.compare(0, body.size(), body), 0) << "the tail is not a cut message";
      }
    }

    std::set<int> on_server;
    Pop3Client c;
    EXPECT_TRUE(c.connect(server_.port()) && c.login());
    for (const std::string& m : c.retrieve_all()) on_server.insert(number_of(m));
    c.quit();
    for (int n = 1; n <= kMessages; ++n) {
      EXPECT_TRUE(stored.count(n) || on_server.count(n)) << "message " << n << " was lost";
    }
    return {stored.size(), data.size() > index.size()};
  }

  std::vector<Letter> letters_;
};

TEST_P(Pop3KillTrials, NoMessageIsLostWhereverTheCheckIsKilled) {
  // A whole check first: it saves the password and gives the time a check
  // takes, over which the kills are spread.
  fill_server();
  KorvanHome::Run first = home_.run({"-b1"}, "secret", 120);
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(expect_nothing_lost(0).stored, size_t(kMessages));
  EXPECT_EQ(server_message_count(server_.port()), 0);

  fill_server();
  empty_inbox();
  const long long t0 = now_ms();
  {
    BatchRun whole(home_, home_.dir() / "run.out");
    ASSERT_EQ(whole.wait(120), 0) << read_file(home_.dir() / "run.out");
  }
  const int check_ms = int(now_ms() - t0);
  EXPECT_EQ(expect_nothing_lost(0).stored, size_t(kMessages));

  unsigned seed = std::random_device{}();
  if (const char* s = std::getenv("KORVAN_TRIAL_SEED"))
    seed = unsigned(std::strtoul(s, nullptr, 10));
  std::mt19937 rng(seed);
  std::printf("kill trials: seed %u, a whole check takes %d ms\n", seed, check_ms);

  const int builds = int(client_programs().size());
  const int max_trials = std::max(kMaxTrials / builds, 1);
  const long long budget_ms = kTrialBudgetMs / builds;
  int trials = 0, cut_short = 0, tails = 0;
  int span_ms = check_ms;
  const long long start = now_ms();
  while (trials < max_trials && now_ms() - start < budget_ms) {
    ++trials;
    fill_server();
    empty_inbox();
    const int ms = std::uniform_int_distribution<int>(0, span_ms)(rng);
    BatchRun run(home_, home_.dir() / "run.out");
    usleep(useconds_t(ms) * 1000);
    const bool killed = run.kill_now();
    const InboxState state = expect_nothing_lost(trials);
    if (killed && state.stored < size_t(kMessages)) ++cut_short;
    if (!killed) {
      // It ended before the kill: it must have checked everything, and
      // the checks run faster than the measured one, so the later kills
      // are drawn from a shorter span.
      EXPECT_EQ(run.exit_code(), 0) << read_file(home_.dir() / "run.out");
      EXPECT_EQ(state.stored, size_t(kMessages));
      span_ms = std::max(ms - 1, 1);
    }
    if (state.tail) ++tails;
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "trial " << trials << " (seed " << seed << ", killed after " << ms << " ms)";
      break;
    }
  }
  std::printf("kill trials: %d trials, %d killed in the middle of the check, %d left a tail\n",
              trials, cut_short, tails);
  // The delays are spread over a whole check, so kills land inside it.
  EXPECT_GT(cut_short, 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, Pop3KillTrials, ::testing::ValuesIn(client_programs()),
                         program_name);

}  // namespace
}  // namespace korvan::testing
