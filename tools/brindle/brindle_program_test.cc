// The built brindle program over a 10,000-mail inbox, killed at random
// moments: after the next run every mail is there exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tools/quillan/sort_store_builder.h"

namespace korvan::brindle {
namespace {

using quillan::testing::data_bytes;
using quillan::testing::in_step;
using quillan::testing::index_bytes;
using quillan::testing::SortStore;
using quillan::testing::table_bytes;
using quillan::testing::TestMail;

// Starts brindle with no terminal and an empty standard input; its pid.
pid_t spawn_brindle(const std::string& home) {
  // KORVAN is set after the fork, in the child only, so the test's own environment stays as it
  // was. A failed exec leaves through _exit(127), which skips the exit handlers inherited from the
  // test process.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setenv("KORVAN", home.c_str(), 1);
    execl(KORVAN_BRINDLE, "brindle", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Blocks until the child ends, with no time limit. A normal end gives its exit status, a signal
// gives 128 plus its number (SIGKILL, 9, gives 137), and a failed waitpid gives -1.
int wait_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// How often each tag occurs in the data bytes, in one pass.
void count_tags(const std::string& data, std::map<std::string, int>* counts) {
  // The leading line break ties the match to the start of a line, so the same words in the middle
  // of a line are not counted.
  static const std::string kTag = "\r\nX-Tag: ";
  for (size_t at = data.find(kTag); at != std::string::npos; at = data.find(kTag, at + 1)) {
    const size_t from = at + kTag.size();
    ++(*counts)[data.substr(from, data.find('\r', from) - from)];
  }
}

TEST(BrindleProgram, KilledAtRandomMomentsNoMailIsLost) {
  SortStore store;
  constexpr int kMails = 10000;
  const char* senders[] = {"ann", "bob", "nobody", "carl", "dora", "nobody"};
  std::vector<TestMail> mails;
  for (int i = 0; i < kMails; ++i) {
    TestMail m{"m" + std::to_string(i), "From: x\nSubject: s\n",
               "line of " + std::to_string(i) + "\n"};
    // The senders repeat every six mails and two of the six are "nobody", which no rule matches,
    // so every third mail (i = 2, 5, 8, ...) has to stay in the inbox.
    m.name = senders[i % 6];
    mails.push_back(m);
  }
  const std::string data = data_bytes(mails);
  const std::string index = index_bytes(mails);
  const std::vector<std::string> stores = {"mailbox/inbox", "mailbox/mbox0000", "mailbox/mbox0001",
                                           "mailbox/mbox0002", "mailbox/mbox0003"};
  const auto setup = [&] {
    // A run moves mails out of the inbox and changes the table, so each trial starts from a wiped
    // mailbox with the same bytes and with folder counts of 0.
    std::filesystem::remove_all(store.path("mailbox"));
    store.write("mailbox/inbox", data);
    store.write("mailbox/inbox.idx", index);
    store.write("mailbox/mbox.tbl", table_bytes({{"mbox0000", "Ann", 0},
                                                 {"mbox0001", "Bob", 0},
                                                 {"mbox0002", "Carl", 0},
                                                 {"mbox0003", "Dora", 0}}));
    store.write_rc("brindle.rc",
                   "*sort\nField=From\nKey=ann\nFolder=Ann\n"
                   "*sort\nField=From\nKey=bob\nFolder=Bob\n"
                   "*sort\nField=From\nKey=carl\nFolder=Carl\n"
                   "*sort\nField=From\nKey=dora\nFolder=Dora\n");
  };
  // How long a whole run takes here, to spread the kills over it.
  setup();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_status(spawn_brindle(store.home())), 0);
  const auto full =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  unsigned seed = 0;
  // The seed comes back with the delays and goes into the trace, so a failure names the delays it
  // ran with.
  const std::vector<int64_t> delays = quillan::testing::kill_delays(20, full.count(), &seed);
  for (int trial = 0; trial < 20; ++trial) {
    const int64_t delay = delays[size_t(trial)];
    SCOPED_TRACE("KORVAN_KILL_SEED=" + std::to_string(seed) + " trial " + std::to_string(trial) +
                 " kill after " + std::to_string(delay) + " us of " + std::to_string(full.count()));
    setup();
    const pid_t pid = spawn_brindle(store.home());
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    // The killed process must be gone before the next run opens the same files. Its status is
    // ignored, because a late kill may find it already finished.
    wait_status(pid);
    // The next run recovers and sorts: every mail exactly once, each file's
    // index in step with its data, the counts those of the indexes.
    ASSERT_EQ(wait_status(spawn_brindle(store.home())), 0);
    // One map gathers the tags of all five files, so a mail both copied to a folder and left in
    // the inbox counts 2. The size check finds lost mails, the loop below it duplicates.
    std::map<std::string, int> counts;
    for (const std::string& f : stores) {
      const std::string bytes = store.read(f);
      count_tags(bytes, &counts);
      EXPECT_TRUE(in_step(bytes, store.read(f + ".idx"))) << f;
    }
    ASSERT_EQ(counts.size(), size_t(kMails));
    for (const auto& [tag, n] : counts) ASSERT_EQ(n, 1) << tag;
    std::vector<TestMail> kept;
    for (int i = 2; i < kMails; i += 3) kept.push_back(mails[size_t(i)]);
    EXPECT_EQ(store.read("mailbox/inbox.idx"), index_bytes(kept));
    // 10000 is 6 * 1666 + 4, so the senders at places 0 to 3 of the cycle occur 1667 times and
    // dora, at place 4, 1666 times. The four folders hold 6667 mails and the inbox keeps 3333.
    EXPECT_EQ(store.read("mailbox/mbox.tbl"), table_bytes({{"mbox0000", "Ann", 1667},
                                                           {"mbox0001", "Bob", 1667},
                                                           {"mbox0002", "Carl", 1667},
                                                           {"mbox0003", "Dora", 1666}}));
    EXPECT_TRUE(store.clean_after_run({"mailbox"}));
  }
}

}  // namespace
}  // namespace korvan::brindle
