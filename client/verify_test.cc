/*
 * Builds small mailbox stores in a temporary home, runs the verification or a single index rebuild
 * on them, and compares console text and files with what must be left. Helpers make messages,
 * indexes whose marks no rebuild gives, and a check of the rules that hold between data files,
 * indexes and the folder table. The fixture loads short message texts, so a whole run can be
 * compared as one string. The last test counts the file steps of one undisturbed run, then repeats
 * the run in child processes that stop or fail at each of those steps, and has the parent finish
 * the repair.
 */
#include "client/verify.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/store/folder_rewrite.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fault.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

using store::FolderRecord;
using store::MessageIndexRecord;
using testing::TempHome;

// The rebuild cases take their expected date, " 5 Jan 09:05", from this line when a message has no
// Date: header, so changing the time here changes those expectations too.
const std::string kSeparator = "$$$Korvan$$$ Sun,  5 Jan 24 09:05:07\r\n";
const std::vector<std::string> kStandardFolders = {"outbox", "ccopy", "inbox", "trash"};

// A received message whose subject is its tag.
std::string mail(const std::string& tag, const std::string& body = "") {
  // The From: line is what makes a rebuild give such a message '-' in the inbox; without it the
  // status would be 'S'. `body` goes after the tag line and brings its own line ends.
  return kSeparator + "From: Taro <taro@example.jp>\r\nSubject: " + tag + "\r\n\r\nbody of " + tag +
         "\r\n" + body;
}

// The messages stand in the order of the tags, which is also the record order a rebuilt index must
// show.
std::string mails(const std::vector<std::string>& tags) {
  std::string s;
  for (const std::string& t : tags) s += mail(t);
  return s;
}

// An index of one record for each tag, with a status no rebuild gives.
std::string index_of(const std::vector<std::string>& tags, char status = '*') {
  std::string s;
  for (const std::string& t : tags) {
    MessageIndexRecord r;
    r.status = uint8_t(status);
    testing::set_field(r.subject, t);
    s += testing::index_bytes(r);
  }
  return s;
}

// The count can be chosen to match or miss that of the data file, and the subject "stale" tells a
// kept record from a rebuilt one.
std::string stale_index(int n) { return index_of(std::vector<std::string>(size_t(n), "stale")); }

std::vector<std::string> subjects_of(const std::string& index) {
  std::vector<std::string> out;
  for (const MessageIndexRecord& r : testing::decode_index(index)) out.push_back(r.subject);
  return out;
}

// Used on both sides of a comparison when it is not known whether the removal has already taken
// place.
std::string without_ctrl_z(std::string s) {
  std::erase(s, '\x1A');
  return s;
}

// The digit test matters: "mbox.tbl" is also eight bytes long and begins with "mbox", but it is
// the folder table and no folder.
bool is_user_folder_name(const std::string& name) {
  return name.size() == 8 && name.compare(0, 4, "mbox") == 0 &&
         std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> user_folders(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& f : dos::find_files(dir, "mbox????")) {
    if (is_user_folder_name(f)) out.push_back(f);
  }
  return out;
}

// The store keeps every rule that verification restores.
void expect_consistent(const TempHome& home) {
  const std::string dir = home.dir() + "/mailbox/";
  const std::vector<FolderRecord> table = testing::decode_table(home.read("mailbox/mbox.tbl"));
  // Standard folders are checked even when a test wrote no file for them, so a missing data file
  // and a missing index must count as equal.
  std::vector<std::string> folders = kStandardFolders;
  for (const std::string& f : user_folders(dir)) folders.push_back(f);
  for (const std::string& f : folders) {
    const std::string data = home.read("mailbox/" + f);
    EXPECT_EQ(data.find('\x1A'), std::string::npos) << f;
    const int messages = store::count_messages(dir + f);
    // The number of records comes from the file size alone, since records have a fixed size. The
    // cast turns a negative message count into a huge number, which cannot match.
    EXPECT_EQ(dos::file_size64(dir + f + ".idx") / store::kIndexRecordSize, uint64_t(messages))
        << f;
    // An empty user folder file may stay unlisted; one that holds data must have a row in the
    // table, or its messages could not be reached through it.
    if (is_user_folder_name(f) && !data.empty()) {
      EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                              [&](const FolderRecord& r) { return f == r.name; }))
          << f << " not listed";
    }
  }
  // The count of a row is held against the index, not the data file. A row whose files are gone
  // must therefore show 0; the row itself may stay.
  for (const FolderRecord& r : table) {
    EXPECT_EQ(r.count, dos::file_size64(dir + r.name + ".idx") / store::kIndexRecordSize) << r.name;
  }
  // An index is accepted beside either its data file or a .tmp work file of the same base name,
  // because an interrupted move can leave the messages in that work file.
  for (const std::string& idx : dos::find_files(dir, "mbox????.idx")) {
    const std::string base = idx.substr(0, 8);
    EXPECT_TRUE(dos::name_exists(dir + base) || dos::name_exists(dir + base + ".tmp"))
        << idx << " is an orphan";
  }
}

class Verify : public ::testing::Test {
 public:
  void SetUp() override {
    // The injector keeps its state between tests in one process, so it is cleared before the first
    // file is written and again in TearDown.
    dos::fault::reset();
    home.write("rc/string.rc",
               testing::ascii_string_rc({{msg::kVerifying, "VERIFY"},
                                         {msg::kCtrlZRemoved, "M92 %s"},
                                         {msg::kIndexRebuilt, "M93 %s"},
                                         {msg::kFolderTableRepaired, "M94 %s"},
                                         {msg::kOrphanIndexDeleted, "M95 %s"},
                                         {msg::kMailboxesClean, "CLEAN"},
                                         {msg::kRecoveredFolderTitle, "Recovered"}}));
    ASSERT_EQ(load_message_table(), 1);
  }
  void TearDown() override { dos::fault::reset(); }

  std::string run() {
    // Drops what earlier steps printed, so the returned text belongs to this run alone.
    home.console.take_output();
    verify_mailboxes();
    return home.console.take_output();
  }
  // What a run prints on a store that needs no repair.
  std::string clean_output() const {
    // One dot is printed for each folder visited: the four standard ones, present or not, and each
    // user data file. With mbox0001 alone that makes five dots.
    const size_t folders = 4 + user_folders(home.dir() + "/mailbox").size();
    return "VERIFY\r\n" + std::string(folders, '.') + "\r\nCLEAN\r\n";
  }
  void put(const std::string& name, const std::string& bytes) const {
    home.write("mailbox/" + name, bytes);
  }
  std::string get(const std::string& name) const { return home.read("mailbox/" + name); }
  bool exists(const std::string& name) const {
    return dos::name_exists(home.dir() + "/mailbox/" + name);
  }
  void empty_mailbox() const {
    // Removes the folder table, indexes and leftover work files as well, so no case starts with
    // the remains of the one before.
    std::filesystem::remove_all(home.dir() + "/mailbox");
    std::filesystem::create_directories(home.dir() + "/mailbox");
  }

  TempHome home;
};

TEST_F(Verify, CleanStoreIsLeftAlone) {
  put("inbox", mails({"a", "b"}));
  put("inbox.idx", index_of({"a", "b"}, '*'));
  put("outbox", mails({"c"}));
  put("outbox.idx", index_of({"c"}, '+'));
  put("mbox0001", mails({"d"}));
  put("mbox0001.idx", index_of({"d"}, 'R'));
  put("mbox.tbl", testing::folder_table({{"mbox0001", 1, "Work"}}));
  // Maps each file name to its bytes. Comparing two such maps shows a changed byte, a missing file
  // and an extra file alike.
  const auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(home.dir() + "/mailbox")) {
      files[e.path().filename().string()] = get(e.path().filename().string());
    }
    return files;
  };
  const auto before = snapshot();
  EXPECT_EQ(run(), "VERIFY\r\n.....\r\nCLEAN\r\n");
  EXPECT_EQ(snapshot(), before);  // statuses kept, no work file left
}

struct DamageCase {
  const char* name;
  // Both functions get the running test itself; the store helpers are const so that they can be
  // called through this reference.
  std::function<void(const Verify&)> damage;
  std::string output;
  std::function<void(const Verify&)> check;
};

TEST_F(Verify, RepairsEachKindOfDamage) {
  const std::string ctrl_z_inbox = mail("a", "x\x1Ay\r\n") + mail("b");
  // The expected texts also fix the order of work. In the first case the three dots are outbox,
  // ccopy and inbox; the two inbox repairs follow, each line starting with a CR to overwrite the
  // dots, and the last dot is trash. A run that repaired something ends without the CLEAN line.
  const std::vector<DamageCase> cases = {
      {"ctrl-z inside a data file",
       [&](const Verify& v) {
         v.put("inbox", ctrl_z_inbox);
         v.put("inbox.idx", index_of({"a"}));  // all a text-mode reader sees
       },
       "VERIFY\r\n...\rM92 inbox\r\n\rM93 inbox\r\n.",
       [&](const Verify& v) {
         EXPECT_EQ(v.get("inbox"), without_ctrl_z(ctrl_z_inbox));
         EXPECT_EQ(subjects_of(v.get("inbox.idx")), (std::vector<std::string>{"a", "b"}));
       }},
      {"index short",
       [](const Verify& v) {
         // Five messages against four records force a rebuild. The third message has a To: but no
         // From:, so it counts as sent, which gives the statuses "--S--".
         v.put("inbox", mails({"a", "b"}) + kSeparator + "To: x@example.jp\r\nSubject: c\r\n\r\n" +
                            mails({"d", "e"}));
         v.put("inbox.idx", stale_index(4));
       },
       "VERIFY\r\n...\rM93 inbox\r\n.",
       [](const Verify& v) {
         EXPECT_EQ(subjects_of(v.get("inbox.idx")),
                   (std::vector<std::string>{"a", "b", "c", "d", "e"}));
         EXPECT_EQ(testing::status_letters(v.get("inbox.idx")), "--S--");
       }},
      {"index long",
       [](const Verify& v) {
         v.put("trash", mails({"a", "b"}));
         v.put("trash.idx", stale_index(3));
       },
       "VERIFY\r\n....\rM93 trash\r\n",
       [](const Verify& v) {
         EXPECT_EQ(subjects_of(v.get("trash.idx")), (std::vector<std::string>{"a", "b"}));
       }},
      {"orphan index",
       [](const Verify& v) {
         // With neither a data file nor a .tmp file beside it, this index describes nothing and is
         // deleted. The folder has no data file, so it gets no dot either.
         v.put("mbox0005.idx", stale_index(2));
         // The work copy of a move may still be described by its index.
         v.put("mbox0006.idx", stale_index(1));
         v.put("mbox0006.tmp", mails({"kept"}));
       },
       "VERIFY\r\n....\rM95 MBOX0005.IDX\r\n",
       [](const Verify& v) {
         EXPECT_FALSE(v.exists("mbox0005.idx"));
         EXPECT_TRUE(v.exists("mbox0006.idx"));
         EXPECT_EQ(v.get("mbox0006.tmp"), mails({"kept"}));
         EXPECT_FALSE(v.exists("mbox.tbl"));  // a move leftover is no folder
       }},
      {"wrong counts",
       [](const Verify& v) {
         // Index and data file agree on 2, so only the table is wrong: 7 becomes 2. The row of
         // mbox0009 has no files; its count drops from 3 to 0 while name and title stay. Each
         // corrected row prints its own line.
         v.put("mbox0001", mails({"a", "b"}));
         v.put("mbox0001.idx", index_of({"a", "b"}));
         v.put("mbox.tbl",
               testing::folder_table({{"mbox0001", 7, "Work"}, {"mbox0009", 3, "Gone"}}));
       },
       "VERIFY\r\n.....\rM94 mbox0001\r\n\rM94 mbox0009\r\n",
       [](const Verify& v) {
         EXPECT_EQ(v.get("mbox.tbl"),
                   testing::folder_table({{"mbox0001", 2, "Work"}, {"mbox0009", 0, "Gone"}}));
       }},
      {"unlisted folder file",
       [](const Verify& v) {
         v.put("mbox0001", mails({"a"}));
         v.put("mbox0001.idx", index_of({"a"}));
         // Three messages and three records agree, so the index is kept with its '*' statuses and
         // only a table row is added, with count 3 and the title taken from the message table.
         v.put("mbox0007", mails({"b", "c", "d"}));
         v.put("mbox0007.idx", index_of({"b", "c", "d"}));
         v.put("mbox.tbl", testing::folder_table({{"mbox0001", 1, "Work"}}));
       },
       "VERIFY\r\n......\rM94 mbox0007\r\n",
       [](const Verify& v) {
         EXPECT_EQ(v.get("mbox.tbl"),
                   testing::folder_table({{"mbox0001", 1, "Work"}, {"mbox0007", 3, "Recovered"}}));
         EXPECT_EQ(v.get("mbox0007.idx"), index_of({"b", "c", "d"}));  // count matched
       }},
      {"empty data file with records",
       [](const Verify& v) {
         v.put("inbox", "");
         v.put("inbox.idx", stale_index(2));
         // The index is emptied before the table is examined, so the same run also lowers the
         // count of the row from 3 to 0. That is why M93 comes before M94.
         v.put("mbox0002", "");
         v.put("mbox0002.idx", stale_index(3));
         v.put("mbox.tbl", testing::folder_table({{"mbox0002", 3, "Old"}}));
       },
       "VERIFY\r\n...\rM93 inbox\r\n..\rM93 mbox0002\r\n\rM94 mbox0002\r\n",
       [](const Verify& v) {
         EXPECT_EQ(v.get("inbox.idx"), "");
         EXPECT_EQ(v.get("mbox0002.idx"), "");
         EXPECT_EQ(v.get("mbox.tbl"), testing::folder_table({{"mbox0002", 0, "Old"}}));
       }},
      {"move stopped between its renames",
       [](const Verify& v) {
         // The data file already has its new content, while the old index of three records is
         // still in place and the new one waits as .idx.tmp. The 'R' statuses show that the
         // waiting index was adopted: records rebuilt from the data file would have lost them.
         v.put("mbox0001", mails({"a", "b"}));
         v.put("mbox0001.idx", stale_index(3));
         v.put("mbox0001.idx.tmp", index_of({"a", "b"}, 'R'));
         v.put("mbox.tbl", testing::folder_table({{"mbox0001", 3, "Work"}}));
       },
       "VERIFY\r\n.....\rM93 mbox0001\r\n\rM94 mbox0001\r\n",
       [](const Verify& v) {
         // The move's own index goes in place, statuses and all.
         EXPECT_EQ(v.get("mbox0001.idx"), index_of({"a", "b"}, 'R'));
         EXPECT_FALSE(v.exists("mbox0001.idx.tmp"));
       }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    empty_mailbox();
    c.damage(*this);
    EXPECT_EQ(run(), c.output);
    c.check(*this);
    expect_consistent(home);
    // The second run proves that the repair is stable: a repair that left something to correct
    // would print a message here instead of CLEAN.
    EXPECT_EQ(run(), clean_output());  // nothing is left to repair
  }
}

// The size a rebuild gives: the bytes after the separator line, each line
// end counted as one.
uint32_t size_after_separator(const std::string& message) {
  const size_t lf = message.find('\n');
  // A separator without a line end has nothing after it, so its size is 0.
  if (lf == std::string::npos) return 0;
  std::string rest = message.substr(lf + 1);
  size_t crlf = 0;
  for (size_t at = rest.find("\r\n"); at != std::string::npos; at = rest.find("\r\n", at + 2)) {
    ++crlf;
  }
  // Each CR LF pair loses one byte: "ab\r\n" after the separator line is 4 bytes long and gives 3.
  return uint32_t(rest.size() - crlf);
}

struct RebuildCase {
  // The folder takes part in the result: a message with a From: line becomes '-' in the inbox, '+'
  // in the outbox and 'S' in ccopy.
  const char* folder;
  std::string message;
  char status;
  const char* date;
  const char* name;
  const char* subject;
};

TEST_F(Verify, RebuiltRecordsFromTheHeader) {
  const std::string old_separator = "$$$Korvan$$$\r\n";
  // "X-Long: " is 8 bytes long, so 991 filler bytes bring the header line to exactly 999 before
  // its line end.
  const std::string long_line(999 - std::strlen("X-Long: "), 'x');
  // Received messages are named by the sender, with a display name preferred to the address; sent
  // ones by the To: text, cut at 20 bytes as in "Hanako Suzuki <hanak". A Date: header wins over
  // the separator's date, and with neither the date stays empty.
  const std::vector<RebuildCase> cases = {
      {"inbox",
       kSeparator + "From: \"Taro Yamada\" <taro@example.jp>\r\nTo: hanako@example.jp\r\n"
                    "Subject: Hello\r\nDate: Mon, 6 Jan 2025 10:11:12 +0900\r\n\r\nbody\r\n",
       '-', " 6 Jan 10:11", "Taro Yamada", "Hello"},
      // Without a From: line the message counts as sent, named by its To:.
      {"inbox", kSeparator + "To: hanako@example.jp\r\nSubject: Note\r\n\r\nbody\r\n", 'S',
       " 5 Jan 09:05", "hanako@example.jp", "Note"},
      // A folded subject is joined without a blank and cut at 35 bytes.
      {"trash",
       kSeparator + "From: a@example.jp\r\nSubject: 0123456789abcdefghij\r\n\tKLMNOPQRSTUVWXYZ\r\n"
                    "\r\n",
       '-', " 5 Jan 09:05", "a@example.jp", "0123456789abcdefghijKLMNOPQRSTUVWXY"},
      // A header-only message (no empty line before the end of the file) is
      // finished at the end with the status and the sender of the rules.
      {"inbox", kSeparator + "From: a@example.jp\r\nSubject: open\r\n", '-', " 5 Jan 09:05",
       "a@example.jp", "open"},
      {"outbox", kSeparator + "To: b@example.jp\r\nSubject: open", '+', " 5 Jan 09:05",
       "b@example.jp", "open"},
      // A raw UTF-8 subject whose last byte is a lead byte keeps its CR out.
      {"inbox", kSeparator + "From: u@example.jp\r\nSubject: \xe2\x84\xa2\xe2\x84\x99\r\n\r\n", '-',
       " 5 Jan 09:05", "u@example.jp", "\xe2\x84\xa2\xe2\x84\x99"},
      {"outbox",
       kSeparator + "From: me@example.jp\r\nTo: Hanako Suzuki <hanako@example.jp>\r\n"
                    "Subject: Plan\r\n--text follows--\r\n\r\nbody\r\n",
       '+', " 5 Jan 09:05", "Hanako Suzuki <hanak", "Plan"},
      {"ccopy",
       kSeparator + "From: me@example.jp\r\nTo: bob@example.jp\r\nSubject: Sent\r\n"
                    "--text follows--\r\nbody\r\n",
       'S', " 5 Jan 09:05", "bob@example.jp", "Sent"},
      // A separator of the older layout: the prefix alone, here even without
      // a line end at the end of the file.
      {"mbox0001", "$$$Korvan$$$", 'S', "", "", ""},
      {"mbox0001",
       old_separator + "From: X <x@example.jp>\r\nDate: 7 Feb 2025 08:09:10 +0000\r\n\r\nhi\r\n",
       '-', " 7 Feb 08:09", "X", ""},
      // The second piece of a 999-byte header line is no empty line.
      {"inbox", kSeparator + "X-Long: " + long_line + "\r\nFrom: late@example.jp\r\n\r\n", '-',
       " 5 Jan 09:05", "late@example.jp", ""},
  };
  for (const RebuildCase& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + ": " + c.message.substr(0, 80));
    empty_mailbox();
    // Text ahead of the first separator belongs to no message: it must neither produce a record
    // nor add to the size of the first one.
    put(c.folder, "text before the first message\r\n" + c.message);
    // Five old records against one message make it plain that the index was replaced and not
    // extended.
    put(std::string(c.folder) + ".idx", stale_index(5));
    ASSERT_EQ(rebuild_index(c.folder), 1);
    const std::vector<MessageIndexRecord> records =
        testing::decode_index(get(std::string(c.folder) + ".idx"));
    ASSERT_EQ(records.size(), 1u);
    const MessageIndexRecord& r = records[0];
    EXPECT_EQ(r.status, uint8_t(c.status));
    EXPECT_STREQ(r.date, c.date);
    EXPECT_STREQ(r.name, c.name);
    EXPECT_STREQ(r.subject, c.subject);
    EXPECT_EQ(r.reserved, 0);
    EXPECT_EQ(r.size, size_after_separator(c.message));
    // The work file carries the index name plus a further extension, so this pattern finds one
    // that was left behind after the rename.
    EXPECT_EQ(dos::find_files(home.dir() + "/mailbox", "*.idx.*"), std::vector<std::string>{});
  }
}

// The first message has no empty line to close its header. The next separator must close it, or
// the second From: would be read as part of the first message.
TEST_F(Verify, HeaderOnlyMessageEndsAtTheNextSeparator) {
  put("inbox", kSeparator + "From: first@example.jp\r\nSubject: no body\r\n" + kSeparator +
                   "From: second@example.jp\r\n\r\nbody\r\n");
  ASSERT_EQ(rebuild_index("inbox"), 1);
  const std::vector<MessageIndexRecord> records = testing::decode_index(get("inbox.idx"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].status, uint8_t('-'));
  EXPECT_STREQ(records[0].name, "first@example.jp");
  EXPECT_STREQ(records[0].subject, "no body");
  EXPECT_EQ(records[1].status, uint8_t('-'));
  EXPECT_STREQ(records[1].name, "second@example.jp");
}

TEST_F(Verify, FailedRebuildKeepsTheOldIndex) {
  put("inbox", mails({"a", "b"}));
  put("inbox.idx", stale_index(1));
  // Every name of the work file is taken: nothing can be written.
  for (int n = 0; n <= 999; ++n) {
    // Taking the names from .000 to .999 leaves the rebuild no unused one, which makes creation
    // fail without the fault injector.
    char name[32];
    std::snprintf(name, sizeof name, "inbox.idx.%03d", n);
    put(name, "");
  }
  home.console.take_output();
  EXPECT_EQ(rebuild_index("inbox"), 0);
  EXPECT_NE(home.console.take_output().find("Can't create."), std::string::npos);
  EXPECT_EQ(get("inbox.idx"), stale_index(1));
}

// --- Kills and failures at every step --------------------------------------

// A store with every kind of damage at once.
void write_damaged_store(const Verify& v) {
  v.put("inbox", mail("i1", "x\x1Ay\r\n") + mail("i2"));
  v.put("inbox.idx", index_of({"i1"}));
  v.put("trash", mails({"t1", "t2"}));
  v.put("trash.idx", stale_index(3));
  // This folder is intact; its old and new index are the same bytes, so a run has no reason to
  // touch it at any step.
  v.put("outbox", mails({"o1"}));
  v.put("outbox.idx", index_of({"o1"}, '+'));
  v.put("ccopy", "");
  v.put("ccopy.idx", stale_index(2));
  v.put("mbox0001", mails({"u1", "u2"}));
  v.put("mbox0001.idx", index_of({"u1", "u2"}));
  // Has neither an index nor a table row, so it needs two repairs that a stop can separate.
  v.put("mbox0007", mails({"u3"}));
  v.put("mbox0005.idx", stale_index(1));
  v.put("mbox.tbl", testing::folder_table({{"mbox0001", 7, "Work"}}));
}

// Runs a verification in a child with the injector armed at step n.
int verify_in_child(uint64_t n, dos::fault::Action action) {
  // A stop ends the whole process, so the run needs one of its own. Arming the injector changes
  // only the child's copy of its state; the parent can carry on without faults.
  const pid_t pid = fork();
  if (pid == 0) {
    dos::fault::arm(n, action);
    verify_mailboxes();
    // Leaves at once, without the exit handlers and buffered output that the child inherited from
    // the test process.
    _exit(0);
  }
  int status = 0;
  // A child that could not be started, or that died from a signal, gives -1, which matches no
  // expected status.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(Verify, NoMessageOrIndexIsLostWhereverARunStopsOrFails) {
  write_damaged_store(*this);
  const std::vector<std::string> data_files = {"inbox", "trash", "outbox", "mbox0001", "mbox0007"};
  const std::vector<std::string> indexes = {"inbox.idx", "trash.idx", "outbox.idx", "ccopy.idx",
                                            "mbox0001.idx"};
  std::map<std::string, std::string> old_data, old_index, new_index;
  for (const std::string& f : data_files) old_data[f] = get(f);
  for (const std::string& f : indexes) old_index[f] = get(f);

  // Starts the step count at zero, so that it covers this run and not the writing of the store. It
  // has to be read before the next reset.
  dos::fault::reset();
  run();
  const uint64_t steps = dos::fault::steps();
  dos::fault::reset();
  // Guards the loops below: with hardly any steps counted they would pass without testing much.
  ASSERT_GT(steps, 20u);
  expect_consistent(home);
  for (const std::string& f : indexes) new_index[f] = get(f);
  // Kept out of `indexes` because the damaged store lacks this file: after a broken run it may be
  // missing, but if present it must be complete.
  new_index["mbox0007.idx"] = get("mbox0007.idx");

  for (const dos::fault::Action action : {dos::fault::Action::kStop, dos::fault::Action::kFail}) {
    // The extra round at steps + 1 arms a fault that is never reached, so even a stop case must
    // then end with status 0.
    for (uint64_t n = 1; n <= steps + 1; ++n) {
      SCOPED_TRACE((action == dos::fault::Action::kStop ? "stop at step " : "fail at step ") +
                   std::to_string(n));
      empty_mailbox();
      write_damaged_store(*this);
      const int status = verify_in_child(n, action);
      if (action == dos::fault::Action::kStop) {
        EXPECT_EQ(status, n <= steps ? dos::fault::kStopExitCode : 0);
      } else {
        // An injected failure must be handled inside the verification, which still returns
        // normally.
        EXPECT_EQ(status, 0);
      }
      // Every message is where it was; only 0x1A bytes may have gone.
      for (const std::string& f : data_files) {
        // The removal may or may not have happened before the fault, so both sides are compared
        // with the 0x1A bytes taken out.
        EXPECT_EQ(without_ctrl_z(get(f)), without_ctrl_z(old_data[f])) << f;
      }
      // Every index is the old one or the finished one, never a part.
      for (const std::string& f : indexes) {
        ASSERT_TRUE(exists(f)) << f;
        const std::string now = get(f);
        EXPECT_TRUE(now == old_index[f] || now == new_index[f]) << f;
      }
      if (exists("mbox0007.idx")) {
        EXPECT_EQ(get("mbox0007.idx"), new_index["mbox0007.idx"]);
      }
      // Only the first row's name and title are checked here. Its count may still be the wrong 7
      // or already 2, and the row for mbox0007 may not have been added yet.
      const std::vector<FolderRecord> table = testing::decode_table(get("mbox.tbl"));
      ASSERT_FALSE(table.empty());
      EXPECT_STREQ(table[0].name, "mbox0001");
      EXPECT_STREQ(table[0].title, "Work");

      // A later run completes the repair.
      run();
      expect_consistent(home);
      // Exactly two rows, mbox0001 and mbox0007: completing a broken run must not register the
      // recovered folder a second time.
      EXPECT_EQ(testing::decode_table(get("mbox.tbl")).size(), 2u);
      EXPECT_EQ(run(), clean_output());
    }
  }
}

}  // namespace
}  // namespace korvan
