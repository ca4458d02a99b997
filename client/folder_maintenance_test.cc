/*
 * Drives the folder operations with typed keys in a temporary home and compares the resulting
 * table with the expected bytes. The fixture loads a small message table whose short texts let a
 * test count prompts in the captured console output. Key strings end with the ESC that leaves the
 * operation, because the operations loop back to their chooser. The last test runs each rewrite
 * once to count its fault steps, then repeats it in child processes with a failure or a stop at
 * every step, and accepts only the whole old table or the whole new one.
 */
#include "client/folder_maintenance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fault.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

using testing::TempHome;

using Folder = testing::FolderEntry;
using testing::folder_table;

// The middle value is the count stored in the record. It need not agree with the files a test
// writes, since delete_folder looks at the size of the data file and not at this count.
const Folder kOne{"mbox0001", 1, "One"};
const Folder kTwo{"mbox0002", 0, "Two"};
const Folder kThree{"mbox0003", 5, "Three"};
const Folder kFour{"mbox0004", 2, "Four"};

const std::string kMessage =
    "$$$Korvan$$$ Sun,  5 Jan 24 09:05:07\r\nFrom: a@example.jp\r\nSubject: s\r\n\r\nbody\r\n";

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The helpers are public because write_store, a free function, calls them through a const
// reference.
class FolderMaintenance : public ::testing::Test {
 public:
  void SetUp() override {
    // Fault state is global to the process, so it is cleared before the fixture writes its own
    // files.
    dos::fault::reset();
    home.write("rc/string.rc",
               testing::ascii_string_rc({{msg::kFolderUpkeepTitle, "MAINT"},
                                         {msg::kFolderUpkeepKeys, "KEYS"},
                                         {msg::kChooseFolderToDeletePage, "DEL %d/%d"},
                                         {msg::kChooseFolderToReorderPage, "MOVE %d/%d"},
                                         {msg::kChooseFolderToRenamePage, "REN %d/%d"},
                                         {msg::kNewTitlePrompt, "TITLE? "},
                                         {msg::kNewPositionPrompt, "POS? "},
                                         {msg::kFolderNotEmpty, "NOT EMPTY"},
                                         {msg::kVerifying, "VERIFY"},
                                         {msg::kMailboxesClean, "CLEAN"}}));
    // The table is read from the string.rc written just above, so the write has to come first.
    ASSERT_EQ(load_message_table(), 1);
    g_settings.screen_lines = 20;
    g_settings.option_word1 = 0;
  }
  void TearDown() override {
    dos::fault::reset();
    // The menu test turns voice mode on; left set, it would change the menu output of later tests.
    g_voice_mode = 0;
  }

  void put(const std::string& name, const std::string& bytes) const {
    home.write("mailbox/" + name, bytes);
  }
  std::string get(const std::string& name) const { return home.read("mailbox/" + name); }
  bool exists(const std::string& name) const {
    return dos::name_exists(home.dir() + "/mailbox/" + name);
  }
  // replace_folder_table names its work files mbox.tbl.NNN, so whatever this finds after an
  // operation is a leftover.
  std::vector<std::string> work_files() const {
    return dos::find_files(home.dir() + "/mailbox", "mbox.tbl.*");
  }
  // Cases run in a loop share one TempHome; starting from an empty directory keeps files of one
  // case out of the next.
  void empty_mailbox() const {
    std::filesystem::remove_all(home.dir() + "/mailbox");
    std::filesystem::create_directories(home.dir() + "/mailbox");
  }
  std::string run(const std::string& keys, void (*op)()) {
    // Output left from an earlier run is dropped first, so the returned text belongs to this
    // operation alone.
    home.console.take_output();
    home.console.type(keys);
    op();
    return home.console.take_output();
  }

  TempHome home;
};

TEST_F(FolderMaintenance, DeletesOnlyAnEmptyFolder) {
  put("mbox0001", kMessage);
  put("mbox0001.idx", std::string(store::kIndexRecordSize, 'x'));
  put("mbox0002", "");  // empty, though its index still holds records
  put("mbox0002.idx", std::string(2 * store::kIndexRecordSize, 'x'));
  put("mbox.tbl", folder_table({kOne, kTwo, kThree}));
  // Folder 1 holds a message and is refused, which leads back to the chooser; folder 2 is deleted;
  // ESC then leaves.
  const std::string out = run("1\r2\r\x1b", delete_folder);
  EXPECT_EQ(occurrences(out, "NOT EMPTY"), 1u);
  EXPECT_EQ(get("mbox0001"), kMessage);
  EXPECT_TRUE(exists("mbox0001.idx"));
  EXPECT_FALSE(exists("mbox0002"));
  EXPECT_FALSE(exists("mbox0002.idx"));
  EXPECT_EQ(get("mbox.tbl"), folder_table({kOne, kThree}));
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

TEST_F(FolderMaintenance, MovesARecordToItsNewPosition) {
  struct Case {
    int from, to;
    std::vector<Folder> order;
  };
  // Moves down, up, across the whole table and between neighbours. For 1 to 3 the first three
  // records rotate left by one, giving Two, Three, One, while Four stays where it is.
  const std::vector<Case> cases = {
      {1, 3, {kTwo, kThree, kOne, kFour}},
      {4, 1, {kFour, kOne, kTwo, kThree}},
      {1, 4, {kTwo, kThree, kFour, kOne}},
      {3, 2, {kOne, kThree, kTwo, kFour}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    empty_mailbox();
    put("mbox.tbl", folder_table({kOne, kTwo, kThree, kFour}));
    // A folder file that the table does not list: the work file of the
    // rewrite must never take its name.
    put("mbox0000", kMessage);
    run(std::to_string(c.from) + "\r" + std::to_string(c.to) + "\r\x1b", move_folder_in_table);
    EXPECT_EQ(get("mbox.tbl"), folder_table(c.order));
    EXPECT_EQ(get("mbox0000"), kMessage);
    EXPECT_EQ(work_files(), std::vector<std::string>{});
  }
}

TEST_F(FolderMaintenance, MoveAsksAgainForAPositionItCannotTake) {
  put("mbox.tbl", folder_table({kOne, kTwo, kThree, kFour}));
  // 0, beyond the count, the folder's own position, no digits; then 2.
  std::string out = run("1\r0\r5\r1\rabc\r2\r\x1b", move_folder_in_table);
  // Four refused answers and the accepted 2 make five prompts. "abc" reads as 0, so the range
  // check turns it away like the typed 0.
  EXPECT_EQ(occurrences(out, "POS? "), 5u);
  EXPECT_EQ(get("mbox.tbl"), folder_table({kTwo, kOne, kThree, kFour}));

  // ESC at the question goes back to the chooser and changes nothing.
  out = run("3\r\x1b\x1b", move_folder_in_table);
  // The chooser page appears once before the 3 and once after the first ESC; the second ESC ends
  // the operation.
  EXPECT_EQ(occurrences(out, "MOVE 1/1"), 2u);
  EXPECT_EQ(get("mbox.tbl"), folder_table({kTwo, kOne, kThree, kFour}));
}

TEST_F(FolderMaintenance, RenameKeepsCountAndName) {
  put("mbox.tbl", folder_table({kOne, kTwo, kThree}));
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  ASSERT_EQ(forty.size(), 40u);
  // An emptied title is refused and the question comes back with the old
  // title; a 41st character is not taken.
  const std::string out = run("2\r\b\b\b\r\b\b\b" + forty + "X\r\x1b", rename_folder);
  // Three backspaces empty "Two", and Enter on the empty field repeats the question with the
  // stored title. The second round erases it again and types forty characters plus an X that does
  // not fit.
  EXPECT_EQ(occurrences(out, "TITLE? Two"), 2u);
  EXPECT_EQ(get("mbox.tbl"), folder_table({kOne, {"mbox0002", 0, forty}, kThree}));
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

TEST_F(FolderMaintenance, MenuRunsTheChosenAction) {
  const std::string out = run("xvd\x1b", folder_maintenance_menu);
  // The x is no menu key and draws no new menu, so the title appears before v, before d and before
  // ESC.
  EXPECT_EQ(occurrences(out, "MAINT"), 3u);
  EXPECT_EQ(occurrences(out, "KEYS"), 3u);
  EXPECT_NE(out.find("VERIFY\r\n....\r\nCLEAN"), std::string::npos);
  EXPECT_NE(out.find("m89"), std::string::npos);  // no folder to delete

  g_voice_mode = 1;
  // In voice mode the key list is not shown with the title, so its single appearance comes from
  // the ? key.
  EXPECT_EQ(occurrences(run("?\x1b", folder_maintenance_menu), "KEYS"), 1u);
}

// --- Failures and kills at every step of a table rewrite -------------------

struct Rewrite {
  const char* name;
  std::string keys;
  void (*op)();
  std::string after;  // the table when the operation is done
};

// Folder 2 has an empty data file and a non-empty index, so the delete case has two files to
// remove besides rewriting the table.
void write_store(const FolderMaintenance& t) {
  t.empty_mailbox();
  t.put("mbox0001", kMessage);
  t.put("mbox0002", "");
  t.put("mbox0002.idx", std::string(store::kIndexRecordSize, 'x'));
  t.put("mbox.tbl", folder_table({kOne, kTwo, kThree}));
}

TEST_F(FolderMaintenance, AFailedOrStoppedRewriteLeavesTheOldTable) {
  const std::string before = folder_table({kOne, kTwo, kThree});
  const std::vector<Rewrite> rewrites = {
      {"delete", "2\r\x1b", delete_folder, folder_table({kOne, kThree})},
      {"move", "1\r3\r\x1b", move_folder_in_table, folder_table({kTwo, kThree, kOne})},
      {"rename", "2\r\b\b\bNew\r\x1b", rename_folder,
       folder_table({kOne, {"mbox0002", 0, "New"}, kThree})},
  };
  for (const Rewrite& w : rewrites) {
    write_store(*this);
    // Reset after the store is written, so the step count covers the operation and not the setup.
    dos::fault::reset();
    run(w.keys, w.op);
    const uint64_t steps = dos::fault::steps();
    ASSERT_EQ(get("mbox.tbl"), w.after) << w.name;
    ASSERT_GT(steps, 3u) << w.name;
    for (const dos::fault::Action action : {dos::fault::Action::kFail, dos::fault::Action::kStop}) {
      // The extra round at steps + 1 arms a fault beyond the last step, so the operation has to
      // finish and leave the new table.
      for (uint64_t n = 1; n <= steps + 1; ++n) {
        SCOPED_TRACE(std::string(w.name) +
                     (action == dos::fault::Action::kStop ? " stop" : " fail") + " at step " +
                     std::to_string(n));
        write_store(*this);
        // The child takes the fault, so a stop ends only that process and the parent can inspect
        // the files it left on disk.
        const pid_t pid = fork();
        if (pid == 0) {
          home.console.type(w.keys);
          dos::fault::arm(n, action);
          w.op();
          // Leaves without running destructors or returning into the test framework, which would
          // otherwise carry on with the tests in the child too.
          _exit(0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string table = get("mbox.tbl");
        EXPECT_TRUE(table == before || table == w.after);
        if (n > steps) {
          EXPECT_EQ(table, w.after);
        }
        EXPECT_EQ(get("mbox0001"), kMessage);
        // A failure cleans up after itself; only a kill leaves a work file.
        if (action == dos::fault::Action::kFail) {
          EXPECT_EQ(work_files(), std::vector<std::string>{});
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvan
