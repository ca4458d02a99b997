// The built tamber program killed at random moments of a backup of 10,000
// messages: after each kill and the next run every message lies exactly
// once in the source or the backup.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/piped_child.h"
#include "tools/quillan/sort_store_builder.h"

namespace korvan::tamber {
namespace {

using quillan::testing::in_step;
using quillan::testing::SortStore;
using quillan::testing::table_bytes;
using quillan::testing::TestMail;

// Starts tamber with `input` (then its end) as its standard input.
pid_t spawn_tamber(const std::string& home, const std::string& input) {
  // The home goes over in the environment variable KORVAN, so the program works in the directory
  // of this test's store.
  return korvan::testing::spawn_with_input({KORVAN_TAMBER}, {{"KORVAN", home}}, "", input);
}

// How often each "X-Tag: " value occurs, in one pass.
std::map<std::string, int> tag_counts(const std::string& data) {
  std::map<std::string, int> counts;
  const std::string marker = "\r\nX-Tag: ";
  // The marker begins with CR LF, so a match has to start a line; a tag in the middle of a line is
  // not counted.
  for (size_t at = data.find(marker); at != std::string::npos; at = data.find(marker, at + 1)) {
    const size_t from = at + marker.size();
    // The value runs up to the next CR and is taken whole: "X-Tag: m12" counts for "m12" and not
    // for "m1".
    ++counts[data.substr(from, data.find('\r', from) - from)];
  }
  return counts;
}

using korvan::testing::wait_status;

TEST(TamberProgram, KilledAtRandomMomentsEachMessageStaysOnce) {
  constexpr int kMails = 10000;
  SortStore store;
  std::vector<TestMail> mails;
  mails.reserve(kMails);
  for (int i = 0; i < kMails; ++i)
    mails.push_back(
        {"m" + std::to_string(i), "From: x\nSubject: s\n", "line of " + std::to_string(i) + "\n"});
  // The bytes are built once, because the setup below writes them again before each of the 21 runs
  // of a mode.
  const std::string data = quillan::testing::data_bytes(mails);
  const std::string index = quillan::testing::index_bytes(mails);
  const std::vector<TestMail> old = {{"old0", "From: y\n", "kept\n"},
                                     {"old1", "From: y\n", "kept\n"}};
  const std::string backup = store.path("backup");
  // A new backup folder takes the source's files; appending copies them.
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "appended" : "new backup folder");
    const int in_backup = append ? int(old.size()) : 0;
    store.write("rc/tamber.rc",
                "BackupDir=" + backup + "\r\n" + (append ? "SameName=append\r\n" : ""));
    // Puts both directories back to the moment before the backup. A journal or "bkup_" file left
    // by an earlier trial would otherwise be recovered into the fresh files.
    const auto setup = [&] {
      std::filesystem::remove_all(backup);
      std::filesystem::create_directory(backup);
      if (append) {
        store.write("backup/mbox0000", quillan::testing::data_bytes(old));
        store.write("backup/mbox0000.idx", quillan::testing::index_bytes(old));
        store.write("backup/mbox.tbl", table_bytes({{"mbox0000", "Big", in_backup}}));
      }
      std::filesystem::remove(store.path("mailbox/run.jnl"));
      for (const std::string& w : store.files_with_prefix("mailbox", "bkup_"))
        std::filesystem::remove(store.path("mailbox/" + w));
      store.write("mailbox/mbox0000", data);
      store.write("mailbox/mbox0000.idx", index);
      store.write("mailbox/mbox.tbl", table_bytes({{"mbox0000", "Big", kMails}}));
    };
    // Folder 1, its title as offered, then Esc at the list.
    const std::string keys = "1\r\r\x1b";
    setup();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_status(spawn_tamber(store.home(), keys)), 0);
    // The time of one undisturbed run is the scale from which the moments of the kills are drawn.
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - t0);
    unsigned seed = 0;
    const std::vector<int64_t> delays = quillan::testing::kill_delays(20, full.count(), &seed);
    for (int trial = 0; trial < 20; ++trial) {
      const int64_t delay = delays[size_t(trial)];
      // A failure prints the seed, the trial and the delay, which together tell which kill led to
      // it.
      SCOPED_TRACE("KORVAN_KILL_SEED=" + std::to_string(seed) + " trial " + std::to_string(trial) +
                   " kill after " + std::to_string(delay) + " us of " +
                   std::to_string(full.count()));
      setup();
      // The result of the killed run is not checked: it may have finished before its delay was
      // over, and the next run has to cope with that too.
      korvan::testing::kill_after(spawn_tamber(store.home(), keys), delay);
      // The next run completes or undoes the stopped one, then backs up.
      ASSERT_EQ(wait_status(spawn_tamber(store.home(), keys)), 0);
      const std::string src = store.read("mailbox/mbox0000");
      const std::string dst = store.read("backup/mbox0000");
      EXPECT_EQ(src, "");
      EXPECT_TRUE(in_step(dst, store.read("backup/mbox0000.idx")));
      const std::map<std::string, int> counts = tag_counts(dst);
      // The number of different tags, 10,000 or 10,002 when appending, rules out strangers; the
      // loop below then rules out losses and doubles.
      EXPECT_EQ(counts.size(), size_t(kMails + in_backup));
      std::vector<TestMail> expected = mails;
      if (append) expected.insert(expected.end(), old.begin(), old.end());
      for (const TestMail& m : expected) {
        const auto it = counts.find(m.tag);
        // This asserts, so one lost message ends the test instead of printing thousands of
        // failures.
        ASSERT_TRUE(it != counts.end() && it->second == 1) << m.tag;
      }
      EXPECT_EQ(store.read("mailbox/mbox.tbl"), table_bytes({{"mbox0000", "Big", 0}}));
      EXPECT_EQ(store.read("backup/mbox.tbl"),
                table_bytes({{"mbox0000", "Big", kMails + in_backup}}));
      EXPECT_FALSE(store.exists("mailbox/run.jnl"));
      EXPECT_TRUE(store.files_with_prefix("mailbox", "bkup_").empty());
    }
  }
}

}  // namespace
}  // namespace korvan::tamber
