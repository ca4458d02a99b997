// Staged reception under a table that stages (the modem build's choice
// with its staging option on): the work file, what a reply that breaks off
// leaves, the names it takes, and the size test on the temporary drive.
#include "client/mail_staging.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "client/build_variant.h"
#include "client/home_paths.h"
#include "client/mail_save.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "transport/fake/fake_transport.h"
#include "transport/transport.h"

namespace korvan {
namespace {

namespace fake = fake_transport;
namespace fs = std::filesystem;

// Adapts the sink to the table, whose entry is a function returning a pointer, while
// staging_file_sink() returns a reference.
RetrievedMessageSink* staged() { return &staging_file_sink(); }

// Gives each test its own home, an empty temporary directory inside it and an open fake
// connection. A test picks direct or staged reception with stage(), then runs one reply through
// store() and looks at the files left behind.
class MailStagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only this format gets a text of its own, so that the size test can read both numbers back
    // from the console.
    home_.write("rc/string.rc", testing::ascii_string_rc({{msg::kFreeAndNeeded, "(%u, %u)"}}));
    ASSERT_EQ(load_message_table(), 1);
    g_settings.kanji_code = 1;
    g_settings.receive_size_limit = 0;
    // Clears this one bit and leaves the other options alone; the cast brings the promoted
    // complement back to 16 bits.
    g_settings.option_word1 &= uint16_t(~(1u << kDecodeReceivedHeaders));
    fs::create_directory(home_.dir() + "/tmp");
    saved_temp_ = g_paths.temp;
    g_paths.temp = home_.dir() + "/tmp/";
    fake::reset();
    ASSERT_EQ(transport_open("pop.example.jp", 0, 110), 1);
  }
  // The table, paths, environment and fake connection belong to the whole process, so whatever a
  // test changed is put back here or the next test would inherit it.
  void TearDown() override {
    install_build_variant(testing::base_test_variant());
    finish_inbox_appends();
    g_paths.temp = saved_temp_;
    unsetenv("KORVAN_FREE_SPACE_CAP");
    fake::reset();
  }
  // Starts from a fresh base table each time, so stage(false) also undoes an earlier stage(true).
  void stage(bool on) {
    BuildVariant table = testing::base_test_variant();
    if (on) table.retrieved_message_sink = staged;
    install_build_variant(table);
  }
  std::string tmp(const std::string& name) const { return home_.dir() + "/tmp/" + name; }
  // The reply to RETR, then a line that must be the next one read.
  int store(const std::string& reply, bool whole = true) {
    fake::server_sends(reply);
    if (!whole) {
      // The drop is queued behind the reply, so reception meets it before any final "." line. No
      // following line is checked, since the connection is gone.
      fake::server_drops();
      return store_retrieved_message();
    }
    // Guards both ends of the reply: if reception stops early, the read below returns leftover
    // mail text; if it reads too far, this line is already gone.
    fake::server_sends("+OK next\r\n");
    const int result = store_retrieved_message();
    char line[kTransportLineBuffer];
    EXPECT_GT(transport_read_line(line), 0);
    EXPECT_STREQ(line, "+OK next\r\n");
    return result;
  }
  std::string inbox() { return home_.read("mailbox/inbox"); }
  std::string index() { return home_.read("mailbox/inbox.idx"); }

  testing::TempHome home_;
  std::string saved_temp_;
};

// Holds the awkward body lines: a doubled dot, which must not end the message, and a line that
// starts like the inbox's own separator.
const char kReply[] = "Subject: one\r\n\r\n..\r\n$$$Korvan$$$ in the body\r\n.\r\n";

TEST_F(MailStagingTest, AStagedMessageReachesTheInboxAsADirectOneAndItsWorkFileGoes) {
  ASSERT_EQ(store(kReply), 1);
  finish_inbox_appends();
  const std::string direct_data = testing::mask_separator_dates(inbox());
  const std::string direct_index = index();
  // Both files go, so the staged pass also starts from an empty inbox and the results can be
  // compared whole.
  fs::remove(home_.dir() + "/mailbox/inbox");
  fs::remove(home_.dir() + "/mailbox/inbox.idx");

  stage(true);
  ASSERT_EQ(store(kReply), 1);
  finish_inbox_appends();
  EXPECT_EQ(testing::mask_separator_dates(inbox()), direct_data);
  EXPECT_EQ(index().substr(12), direct_index.substr(12));  // the dates may differ
  EXPECT_TRUE(fs::is_empty(home_.dir() + "/tmp"));
}

TEST_F(MailStagingTest, AReplyThatBreaksOffKeepsWhatCameAndTheNextTakesTheNextNumber) {
  home_.write("mailbox/inbox", "$$$Korvan$$$ x\r\nold\r\n");
  // One record's length of filler stands in for the old message's index entry; any rewrite of it
  // would show.
  home_.write("mailbox/inbox.idx", std::string(store::kIndexRecordSize, 'r'));
  stage(true);
  EXPECT_EQ(store("Subject: cut\r\n\r\npart of it\r\n", false), 0);
  EXPECT_EQ(inbox(), "$$$Korvan$$$ x\r\nold\r\n");
  EXPECT_EQ(index(), std::string(store::kIndexRecordSize, 'r'));
  // The kept file already begins with the separator line, so it has the inbox's form before any
  // copying.
  const std::string kept = testing::mask_separator_dates(home_.read("tmp/maildata.000"));
  EXPECT_EQ(kept, "$$$Korvan$$$ <date>\r\nSubject: cut\r\n\r\npart of it\r\n");
  // The work file is the user's alone.
  struct stat st;
  ASSERT_EQ(stat(tmp("maildata.000").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fake::reset();
  ASSERT_EQ(transport_open("pop.example.jp", 0, 110), 1);
  // A name someone planted (a link to another file) is never written
  // through: the next number is taken.
  home_.write("elsewhere", "theirs");
  // With 000 kept from the broken reply and 001 now a link, 002 is the first free name. It must be
  // gone after the successful store.
  fs::create_symlink(home_.dir() + "/elsewhere", tmp("maildata.001"));
  ASSERT_EQ(store(kReply), 1);
  EXPECT_EQ(home_.read("elsewhere"), "theirs");
  EXPECT_TRUE(fs::exists(tmp("maildata.000")));
  EXPECT_FALSE(fs::exists(tmp("maildata.002")));
  // One record was there before and one comes from the whole message; the broken reply added none.
  EXPECT_EQ(index().size(), 2 * store::kIndexRecordSize);
}

TEST_F(MailStagingTest, NoWorkFileOrNoInboxStoresNothingAndTheReplyIsStillRead) {
  stage(true);
  struct Case {
    const char* name;
    bool names_taken, inbox_blocked;
    const char* report;
  } cases[] = {
      {"all 1000 names taken", true, false, "create. < "},
      {"the inbox cannot be appended to", false, true, "append. < "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.dir() + "/tmp");
    fs::create_directory(home_.dir() + "/tmp");
    if (c.names_taken) {
      for (int n = 0; n < 1000; ++n) {
        // "maildata.999" needs 13 bytes with its terminator, so 16 are enough.
        char name[16];
        std::snprintf(name, sizeof name, "maildata.%03d", n);
        home_.write("tmp/" + std::string(name), "");
      }
    }
    // A directory in the inbox's place makes opening it for appending fail, while the work file
    // can still be created.
    if (c.inbox_blocked) fs::create_directory(home_.dir() + "/mailbox/inbox");
    // Drops the previous case's output, so the report found below belongs to this one.
    home_.console.take_output();
    EXPECT_EQ(store(kReply), 0);
    const std::string shown = home_.console.take_output();
    EXPECT_NE(shown.find(c.report), std::string::npos) << shown;
    if (c.names_taken) {
      EXPECT_NE(shown.find("maildata.999"), std::string::npos) << shown;
    } else {
      EXPECT_TRUE(fs::is_empty(home_.dir() + "/tmp"));  // the work file went
    }
    EXPECT_FALSE(fs::exists(home_.dir() + "/mailbox/inbox.idx"));
    fs::remove_all(home_.dir() + "/mailbox/inbox");
  }
}

TEST_F(MailStagingTest, TheTemporaryDriveMustHoldTwiceTheSizeToo) {
  // Caps the free space reported for the temporary directory at 1000 bytes; the first case shows
  // that the home directory is not held to it.
  setenv("KORVAN_FREE_SPACE_CAP", ("1000:" + home_.dir() + "/tmp").c_str(), 1);
  struct Case {
    bool staging;
    const char* reply;
    int fetch;
  } cases[] = {
      {false, "+OK 1 600\r\n", 1},  // only the home drive counts
      {true, "+OK 1 600\r\n", 0},   // 1000 free is not above 1200
      {true, "+OK 1 499\r\n", 1},
      {true, "+OK\r\n", 1},  // no size: no test at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    stage(c.staging);
    // Twice the announced size is needed: 600 asks for 1200 and is refused, 499 asks for 998 and
    // fits within 1000.
    EXPECT_EQ(check_message_size(c.reply), c.fetch);
    const std::string shown = home_.console.take_output();
    // Entries without a text print as "m" and their number, here kDiskSpaceShort (71) and
    // kNotFetched (120), followed by the free and needed bytes.
    EXPECT_EQ(shown, c.fetch ? "" : "m71m120\r\n(1000, 1200)\r\n");
  }
}

}  // namespace
}  // namespace korvan
