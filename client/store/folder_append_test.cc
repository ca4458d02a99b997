/*
 * Runs FolderAppender on real files in a temporary home and compares what is left on disk after
 * commits, rollbacks and failures. A directory in place of the index and injected file faults
 * provide the failures. Separator dates come from the clock, so they are masked before a
 * comparison. The later tests keep files open between appends and commit with kFlush, which leaves
 * the fsync to a later step whose result must still reach the caller.
 */
#include "client/store/folder_append.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "client/file_routines.h"
#include "client/store/records.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fault.h"

namespace korvan {
namespace {

// The first test reads these values back from the index, where kUnread appears as '*'.
store::MessageIndexRecord sample_record() {
  store::MessageIndexRecord r;
  r.status = store::status::kUnread;
  std::strcpy(r.name, "Hanako");
  std::strcpy(r.subject, "Hello");
  r.size = 123;
  return r;
}

// Each test gets its own fixture and so a fresh home. data_path() and the "mailbox/inbox" given to
// home_ must name the same file.
class FolderAppendTest : public ::testing::Test {
 protected:
  std::string data_path() const { return make_mailbox_path("inbox"); }
  testing::TempHome home_;
};

TEST_F(FolderAppendTest, CommitWritesTheMessageThenItsRecordAtAWholeRecord) {
  // The data file ends inside a line and the index has a torn record after
  // one whole record.
  const std::string old_record(store::kIndexRecordSize, 'r');
  home_.write("mailbox/inbox", "$$$Korvan$$$ old\r\nno line end");
  // The index is 76 + 4 = 80 bytes. commit() rounds that down to 76, cuts the torn part off and
  // writes the new record there, which gives 152.
  home_.write("mailbox/inbox.idx", old_record + "torn");

  store::FolderAppender out;
  ASSERT_TRUE(out.begin(data_path()));
  // Starts as true, so the false expected below shows that write_line() set it.
  bool escaped = true;
  ASSERT_TRUE(out.write_separator());
  ASSERT_TRUE(out.write_line("Subject: x\r\n", &escaped));
  EXPECT_FALSE(escaped);
  ASSERT_TRUE(out.write_line("$$$Korvan$$$ in the body\r\n", &escaped));
  EXPECT_TRUE(escaped);
  ASSERT_TRUE(out.commit(sample_record()));

  EXPECT_EQ(testing::mask_separator_dates(home_.read("mailbox/inbox")),
            "$$$Korvan$$$ old\r\nno line end\r\n"
            "$$$Korvan$$$ <date>\r\nSubject: x\r\n $$$Korvan$$$ in the body\r\n");
  const std::string index = home_.read("mailbox/inbox.idx");
  ASSERT_EQ(index.size(), 2 * store::kIndexRecordSize);
  EXPECT_EQ(index.substr(0, store::kIndexRecordSize), old_record);
  const auto record = testing::decode_index(index).at(1);
  EXPECT_EQ(record.status, '*');
  EXPECT_STREQ(record.name, "Hanako");
  EXPECT_STREQ(record.subject, "Hello");
  EXPECT_EQ(record.size, 123u);
}

TEST_F(FolderAppendTest, AnAppendNotCommittedLeavesTheFolderAsItWas) {
  struct Case {
    bool folder_exists;
    bool explicit_rollback;  // else the appender just goes out of scope
  };
  for (const Case c :
       {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.folder_exists << c.explicit_rollback);
    // remove() only returns false for a missing file, so the first round needs no special case.
    std::filesystem::remove(home_.dir() + "/mailbox/inbox");
    std::filesystem::remove(home_.dir() + "/mailbox/inbox.idx");
    const std::string data = "$$$Korvan$$$ old\r\nbody\r\n";
    const std::string index(store::kIndexRecordSize, 'r');
    if (c.folder_exists) {
      home_.write("mailbox/inbox", data);
      home_.write("mailbox/inbox.idx", index);
    }
    {
      // The inner block ends the appender's life before the files are checked. After an explicit
      // rollback the destructor finds no open append and does nothing.
      store::FolderAppender out;
      ASSERT_TRUE(out.begin(data_path()));
      ASSERT_TRUE(out.write_separator());
      // A line this long has reached the file before the rollback, so bytes must really be cut off
      // the disk and not just dropped from memory.
      ASSERT_TRUE(out.write_line(std::string(70000, 'x') + "\r\n"));  // past any buffer
      if (c.explicit_rollback) out.rollback();
    }
    if (c.folder_exists) {
      EXPECT_EQ(home_.read("mailbox/inbox"), data);
      EXPECT_EQ(home_.read("mailbox/inbox.idx"), index);
    } else {
      // begin() created both files, so the rollback removes them rather than leaving them empty.
      EXPECT_FALSE(std::filesystem::exists(home_.dir() + "/mailbox/inbox"));
      EXPECT_FALSE(std::filesystem::exists(home_.dir() + "/mailbox/inbox.idx"));
    }
  }
}

TEST_F(FolderAppendTest, AnIndexThatCannotBeOpenedLeavesBothFilesAlone) {
  home_.write("mailbox/inbox", "$$$Korvan$$$ old\r\n");
  // A directory cannot be opened for appending. The data file is opened before the index, so
  // begin() has to put it back when the index fails.
  std::filesystem::create_directory(home_.dir() + "/mailbox/inbox.idx");

  store::FolderAppender out;
  EXPECT_FALSE(out.begin(data_path()));
  EXPECT_EQ(out.failed_path(), data_path() + ".idx");
  // After the failed begin() no append is open, so write_line() and commit() return false without
  // touching a file.
  EXPECT_FALSE(out.write_line("x\r\n"));
  EXPECT_FALSE(out.commit(sample_record()));
  EXPECT_EQ(home_.read("mailbox/inbox"), "$$$Korvan$$$ old\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(home_.dir() + "/mailbox/inbox.idx"));
}

TEST_F(FolderAppendTest, HeldFilesServeTheNextAppendOnlyWhileNobodyChangedThem) {
  store::FolderAppender out;
  out.hold_files_open();
  auto append = [&](const std::string& body) {
    // kFlush leaves the fsync to a later step; the held files stay open after each commit.
    return out.begin(data_path()) && out.write_separator() && out.write_line(body) &&
           out.commit(sample_record(), store::FolderAppender::Durability::kFlush);
  };
  const std::string data = home_.dir() + "/mailbox/inbox";
  const std::string index = data + ".idx";
  // The division counts whole records only.
  auto records = [&] { return home_.read("mailbox/inbox.idx").size() / store::kIndexRecordSize; };

  ASSERT_TRUE(append("one\r\n"));
  // begin() finds both files at the sizes the first commit left and goes on with the open handles.
  ASSERT_TRUE(append("two\r\n"));
  EXPECT_EQ(testing::mask_separator_dates(home_.read("mailbox/inbox")),
            "$$$Korvan$$$ <date>\r\none\r\n$$$Korvan$$$ <date>\r\ntwo\r\n");
  EXPECT_EQ(records(), 2u);

  // A rolled back append on the held files takes back only its own bytes.
  ASSERT_TRUE(out.begin(data_path()));
  ASSERT_TRUE(out.write_line("dropped\r\n"));
  // The data file goes back to its size after message two, not to its size when first opened. The
  // rollback also closes the held files, so the next begin() opens them by name.
  out.rollback();
  EXPECT_EQ(testing::mask_separator_dates(home_.read("mailbox/inbox")),
            "$$$Korvan$$$ <date>\r\none\r\n$$$Korvan$$$ <date>\r\ntwo\r\n");
  EXPECT_EQ(records(), 2u);

  // Something else wrote a line without its end: the files are opened
  // again, and the separator still begins a line.
  {
    std::FILE* f = std::fopen(data.c_str(), "ab");
    std::fputs("glued", f);
    std::fclose(f);
  }
  // begin() reads the last byte, the "d" of "glued", and writes CR LF ahead of the separator.
  ASSERT_TRUE(append("three\r\n"));
  EXPECT_TRUE(testing::mask_separator_dates(home_.read("mailbox/inbox"))
                  .ends_with("two\r\nglued\r\n$$$Korvan$$$ <date>\r\nthree\r\n"));
  EXPECT_EQ(records(), 3u);

  // The folder was removed behind the appender: the message goes to new
  // files, not to the removed ones.
  std::filesystem::remove(data);
  std::filesystem::remove(index);
  // The names are gone, so begin() gives up the held handles and creates both files anew.
  ASSERT_TRUE(append("four\r\n"));
  EXPECT_EQ(testing::mask_separator_dates(home_.read("mailbox/inbox")),
            "$$$Korvan$$$ <date>\r\nfour\r\n");
  EXPECT_EQ(records(), 1u);

  // Message three was only flushed when its files were removed. Missing files are skipped by the
  // sync by name, so this does not count as a failure.
  EXPECT_TRUE(out.sync_and_close());
  EXPECT_TRUE(out.sync_and_close());  // nothing held any more
}

TEST_F(FolderAppendTest, FlushedMessagesStillReachTheDiskAfterALaterAppendFails) {
  for (const bool disk_stays_full : {false, true}) {
    SCOPED_TRACE(disk_stays_full);
    std::filesystem::remove(home_.dir() + "/mailbox/inbox");
    std::filesystem::remove(home_.dir() + "/mailbox/inbox.idx");
    store::FolderAppender out;
    out.hold_files_open();
    // No separator is written in this test, so the file can be compared without masking.
    ASSERT_TRUE(out.begin(data_path()) && out.write_line("one\r\n") &&
                out.commit(sample_record(), store::FolderAppender::Durability::kFlush));
    ASSERT_TRUE(out.begin(data_path()) && out.write_line("two\r\n"));
    // The next step is the write of message two.
    if (disk_stays_full) {
      // Every later step fails as well, including the sync of message one; the other branch fails
      // a single step.
      dos::fault::arm_sticky(1);
    } else {
      dos::fault::arm(1, dos::fault::Action::kFail);
    }
    // The failed commit rolls back message two, closes the files and then tries to sync message
    // one by name. A failure there is remembered until sync_and_close() reports it.
    EXPECT_FALSE(out.commit(sample_record(), store::FolderAppender::Durability::kFlush));
    // Message one is made durable when its files close: when that cannot
    // be done, the final sync says so.
    const bool durable = out.sync_and_close();
    // Disarmed before the files are read back and before the next round starts.
    dos::fault::disarm();
    EXPECT_EQ(durable, !disk_stays_full);
    // Message one stays in the folder in both rounds; only the answer about its durability
    // differs.
    EXPECT_EQ(home_.read("mailbox/inbox"), "one\r\n");
    EXPECT_EQ(home_.read("mailbox/inbox.idx").size(), store::kIndexRecordSize);
  }
}

}  // namespace
}  // namespace korvan
