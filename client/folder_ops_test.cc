/*
 * Runs message moves, status changes, extraction and 0x1A stripping against real files in a
 * temporary home and compares the resulting bytes. Expected data and index contents come from the
 * same Msg lists that wrote the folders, so text and record can be checked as a pair. The last two
 * tests first count the steps of a clean run, then repeat the operation in a child process with a
 * fault at each step in turn. The fault counter and the settings are global state, so the fixture
 * resets the counter and the option bits it depends on around each test.
 */
#include "client/folder_ops.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/store/folder_rewrite.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fault.h"
#include "platform/dos/fault_child.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

using testing::TempHome;

// The line that begins a message in a data file. split_messages and the extraction tests rely on
// it ending in CRLF and standing at the start of a line.
const std::string kSeparator = "$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\r\n";

// One message, from which both its text and its index record are made. The constructor is not
// explicit, so a list can hold just {"c"}, which gets status '-' and no extra text. A nonempty
// `extra` has to end in a line end of its own, or the next separator in data_of would no longer
// begin a line.
struct Msg {
  Msg(std::string t, char s = '-', std::string e = "")
      : tag(std::move(t)), status(s), extra(std::move(e)) {}
  std::string tag;
  char status;
  std::string extra;  // more lines of the body
};

std::string message_text(const Msg& m) {
  return kSeparator + "From: a@example.jp\r\nSubject: " + m.tag + "\r\n\r\nbody of " + m.tag +
         "\r\n" + m.extra;
}

std::string record_bytes(const Msg& m) {
  store::MessageIndexRecord r;
  r.status = uint8_t(m.status);
  testing::set_field(r.subject, m.tag);
  // The size covers the whole message as stored, separator line and extra body included, so a test
  // that changes `extra` changes the record too.
  r.size = uint32_t(message_text(m).size());
  return testing::index_bytes(r);
}

std::string data_of(const std::vector<Msg>& msgs) {
  std::string s;
  for (const Msg& m : msgs) s += message_text(m);
  return s;
}

// Built in the same order as data_of, so record i belongs to message i when both get the same
// list.
std::string index_of(const std::vector<Msg>& msgs) {
  std::string s;
  for (const Msg& m : msgs) s += record_bytes(m);
  return s;
}

// Both ends are included: numbered(1, 3) gives msg1, msg2 and msg3. A `to` below `from` gives an
// empty list.
std::vector<Msg> numbered(int from, int to, const std::string& prefix = "msg") {
  std::vector<Msg> v;
  for (int i = from; i <= to; ++i) v.push_back({prefix + std::to_string(i)});
  return v;
}

// Writes the data file and its index but leaves mbox.tbl alone. A test that looks at the counts
// has to write the table itself.
void write_folder(const TempHome& home, const std::string& name, const std::vector<Msg>& msgs) {
  home.write("mailbox/" + name, data_of(msgs));
  home.write("mailbox/" + name + ".idx", index_of(msgs));
}

// The counts are taken as given and not compared with any data file, so the caller must keep them
// equal to the messages it writes.
std::string table_of(const std::vector<std::pair<std::string, int>>& folders) {
  std::vector<store::FolderRecord> records;
  records.reserve(folders.size());
  for (const auto& [name, count] : folders) {
    records.push_back(testing::folder_record(name, "title of " + name, uint16_t(count)));
  }
  return testing::table_bytes(records);
}

std::vector<int> table_counts(const TempHome& home) {
  std::vector<int> counts;
  for (const store::FolderRecord& r : testing::decode_table(home.read("mailbox/mbox.tbl"))) {
    counts.push_back(r.count);
  }
  return counts;
}

// The messages of a data file, split at the separators that begin a line.
std::vector<std::string> split_messages(const std::string& data) {
  std::vector<std::string> out;
  // A separator at the very start has no line end before it and needs its own check. Otherwise the
  // search finds the line end before the first separator, and the step below moves past it. Text
  // ahead of that separator belongs to no message and is left out.
  size_t start = data.rfind("$$$Korvan$$$", 0) == 0 ? 0 : data.find("\n$$$Korvan$$$");
  if (start == std::string::npos) return out;
  if (start != 0) ++start;
  while (start < data.size()) {
    // The search pattern begins with the line end, so it cannot match the separator at `start`
    // itself, nor one in the middle of a line. Adding 1 leaves that line end with the message
    // before it, so the pieces joined together give the data again from the first separator on.
    size_t next = data.find("\n$$$Korvan$$$", start);
    next = next == std::string::npos ? data.size() : next + 1;
    out.push_back(data.substr(start, next - start));
    start = next;
  }
  return out;
}

std::string subject_of(const std::string& message) {
  const size_t at = message.find("Subject: ");
  if (at == std::string::npos) return "";
  // "Subject: " is 9 bytes long, so the text begins at at + 9 and runs up to the next CR. Without
  // a CR the length is larger than what is left, and substr stops at the end of the message.
  return message.substr(at + 9, message.find('\r', at) - at - 9);
}

std::vector<std::string> record_subjects(const std::string& index) {
  std::vector<std::string> out;
  for (const store::MessageIndexRecord& r : testing::decode_index(index)) out.push_back(r.subject);
  return out;
}

// Record i describes message i for every record there is. `exact`: and
// there is one record for each message.
void expect_in_step(const TempHome& home, const std::string& folder, bool exact) {
  const auto messages = split_messages(home.read("mailbox/" + folder));
  const auto subjects = record_subjects(home.read("mailbox/" + folder + ".idx"));
  if (exact) {
    EXPECT_EQ(messages.size(), subjects.size()) << folder;
  } else {
    EXPECT_LE(subjects.size(), messages.size()) << folder;
  }
  // Only the pairs both files have are compared, so a wrong count is reported above without
  // reading past the shorter list.
  for (size_t i = 0; i < std::min(messages.size(), subjects.size()); ++i) {
    EXPECT_EQ(subject_of(messages[i]), subjects[i]) << folder << " record " << i + 1;
  }
}

class FolderOps : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::fault::reset();
    // One key answers a question; the trash question and the header
    // choice are switched on by the tests that need them.
    g_settings.option_word1 &= ~(1u << kHoldKeyMode);
    g_settings.option_word2 &= ~((1u << kConfirmTrashUnread) | (1u << kShowListedHeaders));
  }
  void TearDown() override { dos::fault::reset(); }

  // Rebuilds the message table with the given texts in place of "m<n>".
  void set_messages(const std::map<int, std::string>& texts) {
    home.write("rc/string.rc", testing::ascii_string_rc(texts));
    // A failed ASSERT leaves only this helper, not the test that called it, which would then go on
    // without its texts.
    ASSERT_EQ(load_message_table(), 1);
  }
  std::vector<std::string> mailbox_files() const {
    return dos::find_files(home.dir() + "/mailbox", "*");
  }

  TempHome home;
};

TEST_F(FolderOps, MovesTwoOfFiveIntoAnEmptyUserFolder) {
  const auto msgs = numbered(1, 5);
  write_folder(home, "mbox0001", msgs);
  home.write("mailbox/mbox.tbl", table_of({{"mbox0000", 0}, {"MBOX0001", 5}}));

  // The name as mbox.tbl holds it; the files are lower case.
  EXPECT_EQ(move_messages("MBOX0001", 2, 3, "mbox0000"), 1);
  EXPECT_EQ(home.read("mailbox/mbox0001"), data_of({msgs[0], msgs[3], msgs[4]}));
  EXPECT_EQ(home.read("mailbox/mbox0001.idx"), index_of({msgs[0], msgs[3], msgs[4]}));
  EXPECT_EQ(home.read("mailbox/mbox0000"), data_of({msgs[1], msgs[2]}));
  EXPECT_EQ(home.read("mailbox/mbox0000.idx"), index_of({msgs[1], msgs[2]}));
  // Counts come in table order: the target goes from 0 to 2 and the source from 5 to 3. The source
  // is found although the table spells it in capitals and its files do not.
  EXPECT_EQ(table_counts(home), (std::vector<int>{2, 3}));
  // The full listing also shows that no work file stays behind after a successful move.
  EXPECT_EQ(mailbox_files(), (std::vector<std::string>{"mbox.tbl", "mbox0000", "mbox0000.idx",
                                                       "mbox0001", "mbox0001.idx"}));
}

TEST_F(FolderOps, MovesAppendToATargetAndKeepRecordsWhole) {
  // Statuses travel with the records; a last number past the end takes
  // everything from first on.
  std::vector<Msg> src = {{"a", '*'}, {"b", 'R'}, {"c", 'S'}};
  write_folder(home, "inbox", src);
  write_folder(home, "trash", {{"old", '-'}});
  // No mbox.tbl exists in this test, and the move still returns 1.
  EXPECT_EQ(move_messages("inbox", 2, 9999, "trash"), 1);
  EXPECT_EQ(home.read("mailbox/inbox"), data_of({src[0]}));
  EXPECT_EQ(home.read("mailbox/trash"), data_of({{"old", '-'}, src[1], src[2]}));
  EXPECT_EQ(home.read("mailbox/trash.idx"), index_of({{"old", '-'}, src[1], src[2]}));
}

TEST_F(FolderOps, RefusedMovesChangeNothing) {
  write_folder(home, "inbox", numbered(1, 2));
  write_folder(home, "outbox", numbered(1, 2, "out"));
  struct Case {
    const char* source;
    const char* target;
    std::string shown;
  };
  // The first two rows name one folder in two spellings, so the comparison has to ignore case. It
  // comes before any look at the files, since mbox0003 does not exist and still gets m82 instead
  // of a file error. The last two show ccopy refused as a target for inbox and trash.
  const Case cases[] = {
      {"inbox", "INBOX", "m82\r\n"},
      {"mbox0003", "MBOX0003", "m82\r\n"},
      {"inbox", "ccopy", "m88\r\n"},
      {"trash", "ccopy", "m88\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(move_messages(c.source, 1, 1, c.target), 0) << c.source << " " << c.target;
    EXPECT_EQ(home.console.take_output(), c.shown);
  }
  EXPECT_EQ(home.read("mailbox/inbox"), data_of(numbered(1, 2)));
  EXPECT_FALSE(dos::name_exists(home.dir() + "/mailbox/ccopy"));

  // ccopy as such is not closed: the same move from outbox is accepted and creates the folder.
  EXPECT_EQ(move_messages("outbox", 1, 1, "ccopy"), 1);
  EXPECT_EQ(home.read("mailbox/ccopy"), data_of(numbered(1, 1, "out")));
}

TEST_F(FolderOps, UnreadMailGoesToTheTrashOnlyWhenConfirmed) {
  g_settings.option_word2 |= 1u << kConfirmTrashUnread;
  const std::vector<Msg> msgs = {{"read", '-'}, {"new", '*'}, {"also", '-'}};
  write_folder(home, "inbox", msgs);
  // The answer is queued before the call, because the move reads it from the console while it
  // runs. Message 2 has status '*', which is what brings up the question for the range 1 to 2.
  home.console.type("n");
  EXPECT_EQ(move_messages("inbox", 1, 2, "trash"), 0);
  EXPECT_NE(home.console.take_output().find("m84\r\nm85"), std::string::npos);
  EXPECT_EQ(home.read("mailbox/inbox"), data_of(msgs));
  EXPECT_FALSE(dos::name_exists(home.dir() + "/mailbox/trash"));

  // No unread message in the range: no question.
  EXPECT_EQ(move_messages("inbox", 3, 3, "trash"), 1);
  EXPECT_EQ(home.console.take_output(), "");
  home.console.type("y");
  EXPECT_EQ(move_messages("inbox", 1, 2, "trash"), 1);
  // Message 3 went to the trash first, so it stands ahead of the two moved later: the target is in
  // order of arrival, not of the old numbers.
  EXPECT_EQ(home.read("mailbox/trash"), data_of({msgs[2], msgs[0], msgs[1]}));
  EXPECT_EQ(home.read("mailbox/inbox"), "");
}

TEST_F(FolderOps, AnIndexWithRecordsBeyondTheMessagesIsNotMovedFrom) {
  // Message 2's separator was damaged: the data holds three messages, the
  // index four records, and message 3's text would go with record 4.
  std::string data = data_of(numbered(1, 4));
  // The offset is the length of message 1, which is where the separator of message 2 begins. Three
  // bytes replace three, so nothing after them shifts. Message 2 now reads as more body of message
  // 1, and the third text in the data is msg4 while the third record still describes msg3.
  data.replace(message_text(Msg("msg1")).size(), 3, "xxx");
  home.write("mailbox/inbox", data);
  home.write("mailbox/inbox.idx", index_of(numbered(1, 4)));
  EXPECT_EQ(move_messages("inbox", 3, 3, "trash"), 0);
  EXPECT_EQ(home.read("mailbox/inbox"), data);
  EXPECT_EQ(home.read("mailbox/inbox.idx"), index_of(numbered(1, 4)));
  EXPECT_FALSE(dos::name_exists(home.dir() + "/mailbox/trash"));
}

TEST_F(FolderOps, LeftoverWorkFileIsNeverReused) {
  write_folder(home, "inbox", numbered(1, 3));
  home.write("mailbox/inbox.tmp", "the only copy of something");
  // The work file is named after the source, so a file already there makes the move stop. It must
  // fail before the trash is created and without leaving its index work file, as the checks below
  // show.
  EXPECT_EQ(move_messages("inbox", 1, 1, "trash"), 0);
  EXPECT_NE(home.console.take_output().find("File Error: Can't create. < " + home.dir() +
                                            "/mailbox/inbox.tmp >"),
            std::string::npos);
  EXPECT_EQ(home.read("mailbox/inbox.tmp"), "the only copy of something");
  EXPECT_EQ(home.read("mailbox/inbox"), data_of(numbered(1, 3)));
  EXPECT_FALSE(dos::name_exists(home.dir() + "/mailbox/trash"));
  EXPECT_FALSE(dos::name_exists(home.dir() + "/mailbox/inbox.idx.tmp"));
}

TEST_F(FolderOps, BadInputIsMovedWholeOrRefused) {
  // Over-long lines, a record without NULs and a short tail on the index.
  std::vector<Msg> msgs = {{"a", '?', std::string(999, 'x') + "\r\n"},
                           {"b", '-', std::string(3000, 'y') + "$$$Korvan$$$ in a line\r\n"},
                           {"c"}};
  write_folder(home, "inbox", msgs);
  std::string index = index_of(msgs);
  // Fills bytes 14 to 70 of the first record, so code that looks for a closing NUL in those fields
  // would run on past them. The move has to copy records as blocks of kIndexRecordSize bytes.
  std::memset(index.data() + 14, 'N', 57);  // record 1: name and subject without NULs
  home.write("mailbox/inbox.idx", index + "short");
  EXPECT_EQ(move_messages("inbox", 1, 2, "mbox0000"), 1);
  // The separator text inside the long line of message 2 must not count as a message start, or the
  // range 1 to 2 would end in the middle of that message.
  EXPECT_EQ(home.read("mailbox/mbox0000"), data_of({msgs[0], msgs[1]}));
  EXPECT_EQ(home.read("mailbox/mbox0000.idx"), index.substr(0, 2 * store::kIndexRecordSize));
  EXPECT_EQ(home.read("mailbox/inbox"), data_of({msgs[2]}));
  EXPECT_EQ(home.read("mailbox/inbox.idx"), record_bytes(msgs[2]));  // the short tail is dropped

  // A 0x1A with text behind it: the move would drop that text, so it is
  // refused and nothing changes.
  const std::string hidden = data_of({msgs[2]}) + "\x1A" + message_text({"behind"});
  home.write("mailbox/trash", hidden);
  home.write("mailbox/trash.idx", index_of({msgs[2], {"behind"}}));
  // Drops what the first move printed, so the search below can only find the text of the refused
  // one.
  home.console.take_output();
  EXPECT_EQ(move_messages("trash", 1, 1, "inbox"), 0);
  EXPECT_NE(home.console.take_output().find("Can't open. < " + home.dir() + "/mailbox/trash >"),
            std::string::npos);
  EXPECT_EQ(home.read("mailbox/trash"), hidden);
  EXPECT_EQ(home.read("mailbox/inbox"), data_of({msgs[2]}));
  EXPECT_FALSE(dos::name_exists(home.dir() + "/mailbox/trash.tmp"));
}

TEST_F(FolderOps, TargetEndingInsideALineGetsALineEndFirst) {
  write_folder(home, "inbox", numbered(1, 1));
  home.write("mailbox/trash", kSeparator + "no line end");
  home.write("mailbox/trash.idx", record_bytes({"x"}));
  EXPECT_EQ(move_messages("inbox", 1, 1, "trash"), 1);
  // Without the added CRLF the separator of the moved message would continue the unfinished line,
  // and the message would become part of the one before it.
  EXPECT_EQ(home.read("mailbox/trash"), kSeparator + "no line end\r\n" + data_of(numbered(1, 1)));
}

TEST_F(FolderOps, StagedMoveOnAnotherDirectoryCommitsBesideTheSource) {
  // The other-drive mode's store side: kept copies on the other drive,
  // copied back beside the source, then renamed.
  const auto msgs = numbered(1, 4);
  write_folder(home, "inbox", msgs);
  const std::string drive = home.dir() + "/drive_x";
  ASSERT_TRUE(dos::make_directory(drive));
  // The first work file name is already taken on the staging directory. The move has to pick
  // another name and leave this file as it is.
  home.write("drive_x/tmp_mbox.000", "someone else's");
  store::MovePlan plan;
  plan.source = {home.dir() + "/mailbox/inbox", home.dir() + "/mailbox/inbox.idx"};
  plan.target = {home.dir() + "/mailbox/trash", home.dir() + "/mailbox/trash.idx"};
  plan.first = 2;
  plan.last = 2;
  plan.staging_dir = drive;
  EXPECT_TRUE(store::move_range(plan).ok());
  EXPECT_EQ(home.read("mailbox/inbox"), data_of({msgs[0], msgs[2], msgs[3]}));
  EXPECT_EQ(home.read("mailbox/inbox.idx"), index_of({msgs[0], msgs[2], msgs[3]}));
  EXPECT_EQ(home.read("mailbox/trash"), data_of({msgs[1]}));
  // Only the file that was there before remains, so the staged copies are removed once the move is
  // complete.
  EXPECT_EQ(dos::find_files(drive, "*"), (std::vector<std::string>{"tmp_mbox.000"}));
  EXPECT_EQ(home.read("drive_x/tmp_mbox.000"), "someone else's");
}

TEST_F(FolderOps, SetStatusFollowsTheTransitionRules) {
  const std::vector<Msg> msgs = {{"a", '*'}, {"b", 'R'}, {"c", '+'}, {"d", 'S'}, {"e", '\x07'}};
  write_folder(home, "inbox", msgs);
  // The tail begins with '*', the letter that changes to '-' in a whole record. If it were treated
  // as a sixth record, the range up to 9 would alter it.
  home.write("mailbox/inbox.idx", home.read("mailbox/inbox.idx") + "*short");
  EXPECT_EQ(set_message_status("inbox", 1, 9, '-'), 1);
  std::string index = home.read("mailbox/inbox.idx");
  std::string letters;
  // The status is the first byte of a record, so record i has it at i * kIndexRecordSize.
  for (size_t i = 0; i < 5; ++i) letters += index[i * store::kIndexRecordSize];
  // Setting '-' changes '*' and the unknown value 0x07, but R, + and S keep their letter. The call
  // still returns 1, so that result does not mean that each record in the range changed.
  EXPECT_EQ(letters, "-R+S-");
  EXPECT_EQ(index.substr(5 * store::kIndexRecordSize), "*short");  // no whole record there
  // '+' withstood '-' above but gives way to 'S': the outcome depends on the old and the new
  // letter together.
  EXPECT_EQ(set_message_status("inbox", 3, 3, 'S'), 1);
  EXPECT_EQ(home.read("mailbox/inbox.idx")[2 * store::kIndexRecordSize], 'S');
  // Nothing but the status byte changes.
  index[2 * store::kIndexRecordSize] = 'S';
  EXPECT_EQ(home.read("mailbox/inbox.idx"), index);
  EXPECT_EQ(set_message_status("outbox", 1, 1, '-'), 0);
  EXPECT_NE(home.console.take_output().find("Can't open."), std::string::npos);
}

TEST_F(FolderOps, ExtractHidesFilteredFieldsWithTheirContinuations) {
  // The entries are matched as beginnings of a line without regard to case: "received:" hides
  // "Received: from a", and "X-" hides X-Mailer. Entries not named here keep their "m<n>" texts.
  set_messages({{msg::kFirstHiddenHeader, "received:"}, {msg::kFirstHiddenHeader + 1, "X-"}});
  const std::string m1 = kSeparator +
                         "Received: from a\r\n\tby b\r\nSubject: one\r\nX-Mailer: m\r\n"
                         "\r\nReceived: in the body stays\r\n";
  const std::string m2 = kSeparator + "Subject: two\r\n--text follows--\r\nbody two\r\n";
  const std::string m3 = kSeparator + "Subject: three\r\n\r\n";
  // The line "before" stands ahead of the first separator and must neither be counted as message 1
  // nor reach the output.
  home.write("mailbox/inbox", "before\r\n" + m1 + m2 + m3);
  home.write("mailbox/inbox.idx", index_of(numbered(1, 3)));
  const std::string out = home.dir() + "/out.txt";

  EXPECT_EQ(extract_messages("inbox", 1, 2, out, 1), 1);
  // The tab line goes with the Received field it continues. Filtering ends with the header, at the
  // empty line in message 1 and at "--text follows--" in message 2, and both of these lines are
  // written out. Separator lines are not.
  const std::string hidden =
      "Subject: one\r\n\r\nReceived: in the body stays\r\nSubject: two\r\n"
      "--text follows--\r\nbody two\r\n";
  EXPECT_EQ(home.read("out.txt"), hidden);

  g_settings.option_word2 |= 1u << kShowListedHeaders;  // now only the listed fields show
  EXPECT_EQ(extract_messages("inbox", 1, 1, out, 1), 1);
  // The second extraction appends, so cutting off the length of the first result leaves just the
  // new text. Subject is not listed and is now the field that disappears.
  EXPECT_EQ(home.read("out.txt").substr(hidden.size()),
            "Received: from a\r\n\tby b\r\nX-Mailer: m\r\n\r\nReceived: in the body stays\r\n");
  // kShowListedHeaders is still on here, which turns the answer round: an unlisted field counts as
  // filtered and a listed one does not, whatever its case.
  EXPECT_EQ(is_filtered_header("Subject: x"), 1);
  EXPECT_EQ(is_filtered_header("RECEIVED: x"), 0);
}

TEST_F(FolderOps, ExtractRefusesARangeBehindCtrlZ) {
  const std::string m1 = message_text({"one"});
  home.write("mailbox/inbox", m1 + message_text({"two"}) + "\x1A" + message_text({"three"}));
  home.write("mailbox/inbox.idx", index_of(numbered(1, 3)));
  const std::string out = home.dir() + "/out.txt";
  home.write("out.txt", "earlier\r\n");
  // Message 2 runs into the 0x1A: what follows it cannot be seen.
  EXPECT_EQ(extract_messages("inbox", 2, 2, out, 0), 0);
  EXPECT_NE(home.console.take_output().find("Can't open."), std::string::npos);
  EXPECT_EQ(home.read("out.txt"), "earlier\r\n");
  // Message 1 ends at the separator of message 2, ahead of the 0x1A, so its end is known and the
  // same file can be used for it.
  EXPECT_EQ(extract_messages("inbox", 1, 1, out, 0), 1);  // before it all is there
  EXPECT_EQ(home.read("out.txt"), "earlier\r\n" + m1.substr(kSeparator.size()));
}

TEST_F(FolderOps, StripCtrlZRewritesByRename) {
  // One 0x1A stands inside the text and one at the end. Both go, and the text behind the first is
  // kept, so the file has to be read past it.
  home.write("rc/reserved.rc", "a\x1A\r\nb\x1A");
  EXPECT_EQ(strip_ctrl_z(home.rc("reserved.rc")), 1);
  EXPECT_EQ(home.read("rc/reserved.rc"), "a\r\nb");
  EXPECT_EQ(dos::find_files(home.dir() + "/rc", "temp.*"), std::vector<std::string>{});
  EXPECT_EQ(strip_ctrl_z(home.rc("missing.rc")), 0);
}

// --- The crash and full-disk matrix --------------------------------------

using dos::testing::run_in_child;

// Runs `op` once in this process with no fault set and returns how many fault points it passed.
// The run must succeed, since a failed one would give too low a count. It really changes the
// files, so the caller has to set them up again before the next run. The second reset keeps these
// steps out of later counts.
uint64_t count_steps(const std::function<int()>& op) {
  dos::fault::reset();
  EXPECT_EQ(op(), 1);
  const uint64_t n = dos::fault::steps();
  dos::fault::reset();
  return n;
}

TEST_F(FolderOps, NoMessageIsLostWhereverAMoveFailsOrStops) {
  const auto src = numbered(1, 5);
  const std::vector<Msg> dst = {{"t1", '-'}};
  // Removes the whole directory first, so work files from a stopped run cannot make the next one
  // fail.
  const auto setup = [&] {
    std::filesystem::remove_all(home.dir() + "/mailbox");
    std::filesystem::create_directories(home.dir() + "/mailbox");
    write_folder(home, "mbox0001", src);
    write_folder(home, "mbox0000", dst);
    home.write("mailbox/mbox.tbl", table_of({{"mbox0000", 1}, {"mbox0001", 5}}));
  };
  const auto op = [] { return move_messages("mbox0001", 2, 3, "mbox0000"); };
  setup();
  const uint64_t steps = count_steps(op);
  // With a count near zero the loops below would pass while testing almost nothing.
  ASSERT_GT(steps, 10u);
  const std::string done_src = home.read("mailbox/mbox0001");
  const std::string done_dst = home.read("mailbox/mbox0000");
  EXPECT_EQ(done_src, data_of({src[0], src[3], src[4]}));

  const store::FolderPaths source{home.dir() + "/mailbox/mbox0001",
                                  home.dir() + "/mailbox/mbox0001.idx"};
  for (int mode = 0; mode < 3; ++mode) {
    // Goes one past the last step, so each mode also has a run that its fault never reaches.
    for (uint64_t n = 1; n <= steps + 1; ++n) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " step " + std::to_string(n));
      setup();
      // The operation runs in a child process, so a stop ends the child and not the test. What it
      // did is then judged from the files alone.
      const int status = run_in_child(n, mode, op);
      ASSERT_TRUE(status == 0 || status == 1 || status == dos::fault::kStopExitCode) << status;
      if (mode == 2) {
        // Mode 2 stops the process at step n, so the stop code must appear for each n up to
        // `steps` and not for steps + 1.
        EXPECT_EQ(status == dos::fault::kStopExitCode, n <= steps);
      }
      // What the next operation on the folder does first.
      store::finish_interrupted_move(source);

      const std::string s = home.read("mailbox/mbox0001");
      const std::string t = home.read("mailbox/mbox0000");
      for (const Msg& m : src) {
        const std::string text = message_text(m);
        // One copy in either folder is enough. After a stop a message may be in both, which is
        // accepted because nothing is lost.
        EXPECT_TRUE(s.find(text) != std::string::npos || t.find(text) != std::string::npos)
            << m.tag << " lost";
      }
      EXPECT_NE(t.find(message_text(dst[0])), std::string::npos);
      expect_in_step(home, "mbox0001", true);
      // The source must match exactly in all modes. After a stop the target may have messages at
      // its end that have no record yet, but never a record without a message.
      expect_in_step(home, "mbox0000", mode != 2);
      if (mode != 2) {
        // A failure undoes the whole move or none of it is undone.
        const bool undone = s == data_of(src) && t == data_of(dst);
        const bool done = s == done_src && t == done_dst;
        EXPECT_TRUE(undone || done);
        // A failure after the data file was replaced is reported; the
        // index follows at the next use of the folder.
        if (status == 1) {
          // Result 1 therefore promises a finished move, while result 0 leaves both outcomes
          // possible.
          EXPECT_TRUE(done);
        }
        // Checked only when the process lived on and could clean up after itself.
        EXPECT_FALSE(dos::name_exists(store::data_work_path(source.data)));
        EXPECT_FALSE(dos::name_exists(store::index_work_path(source.data)));
      }
    }
  }
}

TEST_F(FolderOps, ExtractFailureLeavesTheOutputAsItWas) {
  const auto src = numbered(1, 3);
  write_folder(home, "inbox", src);
  const std::string out = home.dir() + "/out.txt";
  const auto op = [&] { return extract_messages("inbox", 2, 3, out, 0); };
  // Written before the counted run, because extraction appends: `full` is then this line followed
  // by messages 2 and 3.
  home.write("out.txt", "earlier\r\n");
  const uint64_t steps = count_steps(op);
  const std::string full = home.read("out.txt");
  for (int mode = 0; mode < 3; ++mode) {
    for (uint64_t n = 1; n <= steps + 1; ++n) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " step " + std::to_string(n));
      // Only the output has to be restored for each run. Extraction just reads the folder, which
      // the two checks below confirm for each fault.
      home.write("out.txt", "earlier\r\n");
      const int status = run_in_child(n, mode, op);
      const std::string got = home.read("out.txt");
      EXPECT_EQ(home.read("mailbox/inbox"), data_of(src));
      EXPECT_EQ(home.read("mailbox/inbox.idx"), index_of(src));
      if (mode == 2) {
        // A stopped process cannot take back what it has appended, so part of the new text may
        // follow. The earlier text must still stand whole at the start.
        EXPECT_EQ(got.rfind("earlier\r\n", 0), 0u);
      } else {
        // When the process goes on after the fault, it is all or nothing: the complete output with
        // result 1, otherwise the earlier text alone.
        EXPECT_EQ(got, status == 1 ? full : "earlier\r\n");
      }
    }
  }
}

}  // namespace
}  // namespace korvan
