// The built quillan program: its registration prompt on a pseudo-terminal,
// and runs killed at random moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/piped_child.h"
#include "tests/pty_session.h"
#include "tools/quillan/sort_store_builder.h"

namespace korvan::quillan {
namespace {

using testing::data_bytes;
using testing::in_step;
using testing::occurrences;
using testing::SortStore;
using testing::table_bytes;
using testing::TestMail;

// The number goes into the first string and the first body line, so mails that share a subject
// still differ. The subject picks the folder, as each rule in these tests has Field=Subject.
TestMail mail(int i, const std::string& subject) {
  return {"m" + std::to_string(i), "From: x\nSubject: " + subject + "\n",
          "line one of " + std::to_string(i) + "\nline two\n"};
}

class QuillanProgram : public ::testing::Test {
 protected:
  // Starts a new process on each call, with KORVAN pointing at this test's store. The inbox and
  // rules must be written first, since the program may read them as soon as it runs.
  korvan::testing::PtySession start() {
    return korvan::testing::PtySession({KORVAN_QUILLAN}, {{"KORVAN", store.home()},
                                                          {"TERM", "xterm"},
                                                          {"PATH", "/usr/bin:/bin"},
                                                          {"LANG", "C.UTF-8"}});
  }
  // googletest builds a new fixture for each test, so no test sees another's folders.
  SortStore store;
};

TEST_F(QuillanProgram, PromptAnsweredYesRegistersAndSorts) {
  store.write_inbox({mail(1, "alpha")});
  // No folder table is written here, so Alpha is unregistered and the program has to ask.
  store.write_rules("*sort\nField=Subject\nKey=alpha\nMethod=N\nFolder=Alpha\n");
  auto session = start();
  ASSERT_TRUE(session.wait_for(" Create ? (y/n) ")) << session.output();
  session.send("y\r");
  EXPECT_EQ(session.wait_exit(), 0) << session.output();
  EXPECT_EQ(store.read("mailbox/mbox.tbl"), table_bytes({{"mbox0000", "Alpha", 1}}));
  EXPECT_EQ(store.read("mailbox/mbox0000"), data_bytes({mail(1, "alpha")}));
}

// Two folders to register; the first is answered y. The session then waits
// at the second prompt; `end` answers it (n, or a hang-up).
void second_prompt_ends_the_run(SortStore& store, korvan::testing::PtySession& session,
                                const std::function<void()>& end) {
  // A failed ASSERT leaves only this helper, not the calling test, so callers should put nothing
  // after the call that relies on it.
  ASSERT_TRUE(session.wait_for(" Create ? (y/n) "));
  session.send("y\r");
  // The folder name ties this wait to the second question; the prompt text awaited above names no
  // folder.
  ASSERT_TRUE(session.wait_for("\"Beta\" is not registered."));
  end();
  EXPECT_EQ(session.wait_exit(), 1);
  // The folder registered before the answer stays; no mail moved.
  EXPECT_EQ(store.read("mailbox/mbox.tbl"), table_bytes({{"mbox0000", "Alpha", 0}}));
  // The mail matches Alpha, which is registered by now, yet it stays: a run stopped at a later
  // prompt moves nothing, hence also the count of 0 above.
  EXPECT_EQ(store.read("mailbox/inbox"), data_bytes({mail(1, "alpha")}));
}

// Alpha comes first because the helper answers y to it and then waits for Beta. No mail in these
// tests matches Beta; its rule alone brings up the second prompt.
constexpr char kTwoFolders[] =
    "*sort\nField=Subject\nKey=alpha\nMethod=N\nFolder=Alpha\n"
    "*sort\nField=Subject\nKey=beta\nMethod=N\nFolder=Beta\n";

TEST_F(QuillanProgram, PromptAnsweredNoStops) {
  store.write_inbox({mail(1, "alpha")});
  store.write_rules(kTwoFolders);
  auto session = start();
  second_prompt_ends_the_run(store, session, [&] {
    session.send("n\r");
    EXPECT_TRUE(session.wait_for("Operation stop."));
  });
}

TEST_F(QuillanProgram, HangUpAtThePromptEndsTheRun) {
  store.write_inbox({mail(1, "alpha")});
  store.write_rules(kTwoFolders);
  auto session = start();
  // No key is sent; the terminal goes away while the prompt waits, and the run must still exit
  // with 1, as after n.
  second_prompt_ends_the_run(store, session, [&] { session.close_master(); });
}

// Starts quillan with no terminal, `input` (then its end) as its standard
// input; its pid.
pid_t spawn_quillan(const std::string& home, const std::string& input = "") {
  return korvan::testing::spawn_with_input({KORVAN_QUILLAN}, {{"KORVAN", home}}, "", input);
}

using korvan::testing::wait_status;

TEST_F(QuillanProgram, EndOfInputAtThePromptEndsTheRun) {
  store.write_inbox({mail(1, "alpha")});
  store.write_rules(kTwoFolders);
  // The input answers the first prompt only, so the second one meets the end of input.
  EXPECT_EQ(wait_status(spawn_quillan(store.home(), "y\r")), 1);
  EXPECT_EQ(store.read("mailbox/mbox.tbl"), table_bytes({{"mbox0000", "Alpha", 0}}));
  EXPECT_EQ(store.read("mailbox/inbox"), data_bytes({mail(1, "alpha")}));
}

TEST_F(QuillanProgram, KilledAtRandomMomentsNoMailIsLost) {
  // A multiple of the four subjects: 1000 / 4 gives 250 mails for each folder and 250 that stay.
  constexpr int kMails = 1000;
  std::vector<TestMail> mails;
  const char* subjects[] = {"to A", "to B", "stays", "to C"};
  mails.reserve(kMails);
  for (int i = 0; i < kMails; ++i) mails.push_back(mail(i, subjects[i % 4]));
  // Puts the store back to the same start before each run. Folder files left from an earlier trial
  // would make a tag appear more than once and break the exact counts below. Removing a file that
  // does not exist is no error.
  const auto setup = [&] {
    for (const char* f : {"mbox0000", "mbox0001", "mbox0002", "mbox0000.idx", "mbox0001.idx",
                          "mbox0002.idx", "run.jnl"})
      std::filesystem::remove(store.path(std::string("mailbox/") + f));
    for (const std::string& w : store.files_with_prefix("mailbox", "data."))
      std::filesystem::remove(store.path("mailbox/" + w));
    for (const std::string& w : store.files_with_prefix("mailbox", "index."))
      std::filesystem::remove(store.path("mailbox/" + w));
    store.write_inbox(mails);
    // All three folders are registered beforehand, so no prompt comes up; these runs have an empty
    // standard input and could not answer one.
    store.write("mailbox/mbox.tbl",
                table_bytes({{"mbox0000", "A", 0}, {"mbox0001", "B", 0}, {"mbox0002", "C", 0}}));
    store.write_rules(
        "*sort\nField=Subject\nKey=to A\nMethod=N\nFolder=A\n"
        "*sort\nField=Subject\nKey=to B\nMethod=N\nFolder=B\n"
        "*sort\nField=Subject\nKey=to C\nMethod=N\nFolder=C\n");
  };
  const std::vector<std::string> stores = {"mailbox/inbox", "mailbox/mbox0000", "mailbox/mbox0001",
                                           "mailbox/mbox0002"};
  // How long a whole run takes here, to spread the kills over it.
  setup();
  // The clock starts before the spawn, so the measured time includes process start.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_status(spawn_quillan(store.home())), 0);
  const auto full =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  unsigned seed = 0;
  // The seed goes into each trace below, so a failing trial shows which delays it ran with.
  const std::vector<int64_t> delays = testing::kill_delays(6, full.count(), &seed);
  for (int trial = 0; trial < 6; ++trial) {
    const int64_t delay = delays[size_t(trial)];
    SCOPED_TRACE("KORVAN_KILL_SEED=" + std::to_string(seed) + " trial " + std::to_string(trial) +
                 " kill after " + std::to_string(delay) + " us of " + std::to_string(full.count()));
    setup();
    // The run may finish before the kill lands. The checks still hold then: the next run finds
    // only the 250 staying mails in the inbox.
    korvan::testing::kill_after(spawn_quillan(store.home()), delay);
    // Every mail is somewhere: inbox, a folder, or a work file of the run.
    std::string everything;
    for (const std::string& f : stores) everything += store.read(f);
    // Read before the next run, whose recovery removes the work files or moves them over the
    // inbox.
    for (const std::string& w : store.files_with_prefix("mailbox", "data."))
      everything += store.read("mailbox/" + w);
    for (const TestMail& m : mails) {
      // At least once, not exactly once: a kill between copying and replacing the inbox leaves a
      // mail both in its folder and in the inbox, which counts 2.
      ASSERT_GE(occurrences(everything, m.tag), 1) << m.tag;
    }
    // The next run recovers and sorts: every mail exactly once.
    ASSERT_EQ(wait_status(spawn_quillan(store.home())), 0);
    std::string after;
    for (const std::string& f : stores) {
      after += store.read(f);
      EXPECT_TRUE(in_step(store.read(f), store.read(f + ".idx"))) << f;
    }
    for (const TestMail& m : mails) {
      ASSERT_EQ(occurrences(after, m.tag), 1) << m.tag;
    }
    // Exactly 250 each shows that recovery neither skipped the counts nor added a rolled-back copy
    // to them.
    EXPECT_EQ(
        store.read("mailbox/mbox.tbl"),
        table_bytes({{"mbox0000", "A", 250}, {"mbox0001", "B", 250}, {"mbox0002", "C", 250}}));
    // A journal left here would make a later run recover again.
    EXPECT_FALSE(store.exists("mailbox/run.jnl"));
    EXPECT_TRUE(store.files_with_prefix("mailbox", "data.").empty());
  }
}

}  // namespace
}  // namespace korvan::quillan
