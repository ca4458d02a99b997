// moraine: the old record and its mapping, the conversion of both parts,
// the options and questions, refusals, and a stop or a failure at every
// mutating step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/store/records.h"
#include "client/store/store_files.h"
#include "client/test_support/store_builder.h"
#include "platform/console/console.h"
#include "platform/dos/fault.h"
#include "platform/dos/fault_child.h"
#include "platform/dos/test_dir.h"
#include "tools/moraine/layout_converter.h"
#include "tools/moraine/moraine_texts.h"
#include "tools/moraine/old_records.h"

namespace korvan::moraine {
namespace {

using dos::testing::read_bytes;
using dos::testing::write_bytes;

// The old layout as an old program left it: 106-byte records, LF-only
// lines, dated separators, a closing 0x1A.
struct OldMail {
  std::string title;
  std::string tag;  // "X-Tag: <tag>" identifies the message
  char status = '-';
};

// The text depends on the tag alone, so record sizes and expected output can be worked out again
// from the tag. The quoting line starts with a space, which is why it must not split the message.
std::string old_message(const std::string& tag) {
  // A Shift_JIS line (日本語) and a line that only quotes the separator.
  return "$$$Korvan$$$ Sat, 26 Dec 26 20:00:00\nSubject: \x93\xfa\x96\x7b\x8c\xea\nX-Tag: " + tag +
         "\n\nbody of " + tag + "\n > $$$Korvan$$$ quoted\n";
}

// The zeroed buffer supplies the NUL after each short text. The title is cut to 30 bytes, but the
// tag is copied whole into the 36-byte subject field, so keep tags to 35 bytes. The size counts
// the message with its LF line ends.
std::string old_record(const OldMail& m) {
  uint8_t r[kOldRecordSize] = {};
  // The record's fields are fixed-width and need no ending NUL.
  // NOLINTBEGIN(bugprone-not-null-terminated-result)
  std::memcpy(r + kOldTitleOffset, m.title.data(), std::min<size_t>(m.title.size(), 30));
  r[kOldStatusOffset] = uint8_t(m.status);
  std::memcpy(r + kOldDateOffset, "26 Dec 20:00", 12);
  std::memcpy(r + kOldNameOffset, "sender", 6);
  std::memcpy(r + kOldSubjectOffset, m.tag.data(), m.tag.size());
  // NOLINTEND(bugprone-not-null-terminated-result)
  store::put_u32(r + kOldSizeOffset, uint32_t(old_message(m.tag).size()));
  return std::string(reinterpret_cast<char*>(r), sizeof r);
}

// The size stays that of the old LF text, since the conversion carries it over unchanged. It is
// not the converted length: six line ends add 6 bytes in the inbox, and a folder message also
// loses the 24 bytes after its separator, ending 18 shorter.
std::string new_record(const OldMail& m) {
  return korvan::testing::index_bytes(korvan::testing::index_record(
      uint8_t(m.status), "26 Dec 20:00", "sender", m.tag, uint32_t(old_message(m.tag).size())));
}

// Expects text with bare LF line ends; a CR already there would come out doubled.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A converted folder message: the bare separator, the old text after its
// separator line, CR LF line ends.
std::string converted(const std::string& tag) {
  const std::string text = old_message(tag);
  return "$$$Korvan$$$\r\n" + crlf(text.substr(text.find('\n') + 1));
}

// The number picks the file name the table record points at, so 0 gives mbox0000. Numbers follow
// the order in which titles first appear in the old index.
std::string folder_record(int n, const std::string& title, int count) {
  return korvan::testing::table_bytes({korvan::testing::folder_record(
      store::numbered_folder_file_name(n), title, uint16_t(count))});
}

// Every test runs inside its own temporary directory, because the converter works on paths
// relative to the current one. A test may change the two mail lists, then calls write_old() and
// run(). The expected output is computed from the same lists, so a list changed after write_old()
// no longer matches the files.
class MoraineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_.path());
    console::set_backend(&console_);
    inbox = {{"", "in0", '*'}, {"", "in1", '-'}};
    // P comes back after Q, so a folder's messages do not lie together in mbox and have to be
    // gathered by title: P is folder 0 with p0 and p1, Q folder 1, R folder 2.
    folders = {{"P", "p0"}, {"Q", "q0", 'R'}, {"P", "p1"}, {"R", "r0", 'F'}};
  }
  // Runs before the members are destroyed: the console must be detached while console_ still
  // exists, and the temporary directory left before dir_ goes away.
  void TearDown() override {
    console::set_backend(nullptr);
    std::filesystem::current_path(old_cwd_);
  }
  // Writes all four old files. The line ahead of the first mbox message belongs to no record and
  // must not reach any folder. `extra` adds messages to mbox without index records, which puts the
  // two out of step.
  void write_old(const std::string& inbox_name = "inbox",
                 const std::string& index_name = "inbox.idx", int extra = 0) {
    std::string data, index;
    for (const OldMail& m : inbox) {
      data += old_message(m.tag);
      index += old_record(m);
    }
    write_bytes(inbox_name, data + "\x1a");
    write_bytes(index_name, index);
    data = "a line before the first message\n";
    index.clear();
    for (const OldMail& m : folders) {
      data += old_message(m.tag);
      index += old_record(m);
    }
    for (int i = 0; i < extra; ++i) data += old_message("extra" + std::to_string(i));
    write_bytes("mbox", data + "\x1a");
    write_bytes("mbox.idx", index);
  }
  // The keys are queued first, because the converter runs to its end within this call and could
  // not be answered later. Without a mailbox directory it asks a question, so a test that passes
  // no keys creates the directory beforehand.
  int run(const std::vector<const char*>& args, const std::string& keys = "") {
    console_.type(keys);
    std::vector<const char*> argv = {"moraine"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_layout_converter(int(argv.size()), argv.data());
  }
  std::string out() { return console_.take_output(); }
  // The output of the inbox part as a clean run writes it.
  std::string expected_inbox() const {
    // Unlike folder messages, inbox messages keep their dated separator lines; only the line ends
    // change and the closing 0x1A goes.
    std::string data;
    for (const OldMail& m : inbox) data += old_message(m.tag);
    return crlf(data);
  }
  std::string expected_inbox_index() const {
    std::string index;
    for (const OldMail& m : inbox) index += new_record(m);
    return index;
  }
  // Whether the folders part's output is whole (true) or absent (false);
  // anything else fails the test.
  bool folders_whole() {
    // The table decides which state is expected, and the files must then agree with it: folder
    // files without a table are a failure. read_bytes() gives "<missing>" for a file that is not
    // there.
    const bool absent = read_bytes("mailbox/mbox.tbl") == "<missing>";
    if (absent) {
      for (const char* f : {"mbox0000", "mbox0000.idx", "mbox0001", "mbox0002.idx"})
        EXPECT_EQ(read_bytes(std::string("mailbox/") + f), "<missing>") << f;
      return false;
    }
    // These expectations are spelled out for the four messages of SetUp(), so a test that changes
    // `folders` has to compare the files itself.
    EXPECT_EQ(read_bytes("mailbox/mbox.tbl"),
              folder_record(0, "P", 2) + folder_record(1, "Q", 1) + folder_record(2, "R", 1));
    EXPECT_EQ(read_bytes("mailbox/mbox0000"), converted("p0") + converted("p1"));
    EXPECT_EQ(read_bytes("mailbox/mbox0000.idx"), new_record(folders[0]) + new_record(folders[2]));
    EXPECT_EQ(read_bytes("mailbox/mbox0001"), converted("q0"));
    EXPECT_EQ(read_bytes("mailbox/mbox0001.idx"), new_record(folders[1]));
    EXPECT_EQ(read_bytes("mailbox/mbox0002"), converted("r0"));
    EXPECT_EQ(read_bytes("mailbox/mbox0002.idx"), new_record(folders[3]));
    return true;
  }
  // As with folders_whole(), the result only tells which state was found; a half-written pair
  // fails here whatever the caller does with it.
  bool inbox_whole() {
    if (read_bytes("mailbox/inbox") == "<missing>") {
      EXPECT_EQ(read_bytes("mailbox/inbox.idx"), "<missing>");
      return false;
    }
    EXPECT_EQ(read_bytes("mailbox/inbox"), expected_inbox());
    EXPECT_EQ(read_bytes("mailbox/inbox.idx"), expected_inbox_index());
    return true;
  }

  std::vector<OldMail> inbox, folders;
  console::FakeConsole console_;

 private:
  dos::testing::TempDir dir_;
  std::string old_cwd_;
};

TEST(OldRecordTest, MapsFieldByFieldAndNeverPastAField) {
  const std::string bytes = old_record({"Title", "subject text", 'R'});
  const OldIndexRecord r = decode_old_record(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_STREQ(r.title, "Title");
  const store::MessageIndexRecord m = map_old_record(r);
  EXPECT_EQ(m.status, 'R');
  EXPECT_STREQ(m.date, "26 Dec 20:00");
  EXPECT_STREQ(m.name, "sender");
  EXPECT_STREQ(m.subject, "subject text");
  EXPECT_EQ(m.reserved, 0);
  EXPECT_EQ(m.size, old_message("subject text").size());
  // A damaged record without NULs: each text stops at its own width.
  uint8_t damaged[kOldRecordSize];
  // With no NUL anywhere, each text must end one byte before its field does: 30 of 31 for the
  // title, 12 of 13 for the date. The size becomes four bytes of 0x78, the same in either byte
  // order.
  std::memset(damaged, 'x', sizeof damaged);
  const OldIndexRecord d = decode_old_record(damaged);
  EXPECT_EQ(std::strlen(d.title), 30u);
  const store::MessageIndexRecord dm = map_old_record(d);
  EXPECT_EQ(std::strlen(dm.date), 12u);
  EXPECT_EQ(std::strlen(dm.name), 20u);
  EXPECT_EQ(std::strlen(dm.subject), 35u);
  EXPECT_EQ(dm.size, 0x78787878u);
}

TEST_F(MoraineTest, TitlesPQPRGiveThreeFoldersOfTwoOneOne) {
  write_old();
  const std::string old_inbox = read_bytes("inbox"), old_mbox = read_bytes("mbox");
  // The mailbox directory does not exist yet, so the "y" answers the question whether to create
  // it.
  EXPECT_EQ(run({}, "y"), 0);
  EXPECT_TRUE(inbox_whole());
  EXPECT_TRUE(folders_whole());
  const std::string shown = out();
  const size_t inbox_at = shown.find(text::kConvertingInbox);
  const size_t mbox_at = shown.find(text::kConvertingMbox);
  ASSERT_NE(inbox_at, std::string::npos);
  EXPECT_LT(inbox_at, mbox_at);
  EXPECT_NE(shown.find("4\r\r\n\r\n   2 mails in  P\r\n   1 mails in  Q\r\n   1 mails in  R\r\n"
                       "\r\n"),
            std::string::npos)
      << shown;
  // Each progress number ends in a bare CR, so the next one overwrites it on the screen.
  EXPECT_NE(shown.find("1\r2\r3\r4\r"), std::string::npos);
  EXPECT_EQ(read_bytes("inbox"), old_inbox);
  EXPECT_EQ(read_bytes("mbox"), old_mbox);
  EXPECT_FALSE(std::filesystem::exists("mailbox/run.jnl"));
}

TEST_F(MoraineTest, CollidingTitles) {
  // Titles differ by case only, or only after the 30 bytes a record keeps.
  const std::string long_a = std::string(30, 'L') + "a";
  const std::string long_b = std::string(30, 'L') + "b";
  folders = {{"Work", "w0"}, {"work", "w1"}, {long_a, "l0"}, {long_b, "l1"}, {"Work", "w2"}};
  write_old();
  std::filesystem::create_directory("mailbox");
  EXPECT_EQ(run({"-m"}), 0);
  // Titles are compared byte for byte, so Work and work stay apart. The two long titles are
  // identical once cut to 30 bytes and share folder 2.
  EXPECT_EQ(read_bytes("mailbox/mbox.tbl"), folder_record(0, "Work", 2) +
                                                folder_record(1, "work", 1) +
                                                folder_record(2, std::string(30, 'L'), 2));
  EXPECT_EQ(read_bytes("mailbox/mbox0002"), converted("l0") + converted("l1"));
  EXPECT_EQ(read_bytes("mailbox/mbox0000"), converted("w0") + converted("w2"));
}

TEST_F(MoraineTest, ManyTitlesAndALargeFolder) {
  // More titles than folders are kept open, and one folder of more records
  // than its index is written at a time, its records among the others'.
  folders.clear();
  std::string table;
  for (int k = 0; k < 140; ++k) {
    folders.push_back({"T" + std::to_string(k), "t" + std::to_string(k)});
    // The first 70 T titles alternate with P: T0, P, T1, P and so on. P is thus the second title
    // seen and becomes folder 1, with its 70 records spread over the index.
    if (k < 70) folders.push_back({"P", "p" + std::to_string(k)});
  }
  write_old();
  std::filesystem::create_directory("mailbox");
  EXPECT_EQ(run({"-m"}), 0);
  std::string p_data, p_index;
  for (const OldMail& m : folders) {
    if (m.title != "P") continue;
    p_data += converted(m.tag);
    p_index += new_record(m);
  }
  EXPECT_EQ(read_bytes("mailbox/mbox0001"), p_data);
  EXPECT_EQ(read_bytes("mailbox/mbox0001.idx"), p_index);
  // Samples both ends of the numbering and the place where P stops alternating, between T69 and
  // T70.
  for (const int k : {0, 1, 69, 70, 139}) {
    // T0 is folder 0, P folder 1, and T1 on folder 2 onward.
    const int n = k == 0 ? 0 : k + 1;
    const std::string name = "mailbox/" + store::numbered_folder_file_name(n);
    const auto t = std::find_if(folders.begin(), folders.end(), [&](const OldMail& m) {
      return m.title == "T" + std::to_string(k);
    });
    ASSERT_NE(t, folders.end());
    EXPECT_EQ(read_bytes(name), converted(t->tag)) << name;
    EXPECT_EQ(read_bytes(name + ".idx"), new_record(*t)) << name;
  }
  table = folder_record(0, "T0", 1) + folder_record(1, "P", 70);
  for (int k = 1; k < 140; ++k) table += folder_record(k + 1, "T" + std::to_string(k), 1);
  EXPECT_EQ(read_bytes("mailbox/mbox.tbl"), table);
  EXPECT_FALSE(std::filesystem::exists("mailbox/run.jnl"));
}

TEST_F(MoraineTest, OptionsChooseTheParts) {
  struct Case {
    std::vector<const char*> args;
    bool inbox, folders;
  };
  // Letters combine, their case does not matter, and an unknown one is passed over. An argument
  // without '/' or '-' chooses nothing, yet its presence rules out the default of both parts, so
  // {"x", "m"} converts neither and still returns 0.
  const std::vector<Case> cases = {
      {{"-m"}, false, true}, {{"/M"}, false, true},      {{"-i"}, true, false},
      {{"/mi"}, true, true}, {{"x", "m"}, false, false}, {{"-q", "/I"}, true, false},
  };
  write_old();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? std::string(c.args[0]) + " " + c.args[1] : c.args[0]);
    std::filesystem::remove_all("mailbox");
    std::filesystem::create_directory("mailbox");
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(inbox_whole(), c.inbox);
    EXPECT_EQ(folders_whole(), c.folders);
    out();
  }
}

TEST_F(MoraineTest, TheMailboxQuestionTakesOnlyItsKeys) {
  write_old();
  // An arrow key and a double-byte character change nothing; Y is y.
  EXPECT_EQ(run({"-m"}, std::string("\0H", 2) + "\x82\xa0" + "xY"), 0);
  EXPECT_NE(out().find(std::string(text::kAskCreateMailbox) + "Y\r\n"), std::string::npos);
  EXPECT_TRUE(folders_whole());
  std::filesystem::remove_all("mailbox");
  EXPECT_EQ(run({}, "N"), 1);
  EXPECT_NE(out().find(text::kConversionStopped), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("mailbox"));
}

TEST_F(MoraineTest, IndexAndMessagesOutOfStep) {
  // More records than messages: the extra ones get a bare separator.
  folders.push_back({"Q", "q1"});
  write_old();
  std::string data = read_bytes("mbox");
  // Searching for the separator with its date finds the last real message; the bare separator
  // would match the quoting line inside it. The cut leaves four messages for five records.
  data.resize(data.rfind("$$$Korvan$$$ Sat"));
  write_bytes("mbox", data);
  std::filesystem::create_directory("mailbox");
  EXPECT_EQ(run({"-m"}), 0);
  EXPECT_EQ(read_bytes("mailbox/mbox0001"), converted("q0") + "$$$Korvan$$$\r\n");
  EXPECT_EQ(read_bytes("mailbox/mbox.tbl").substr(52, 2), std::string("\x02\x00", 2));
  // More messages than records: told with both counts, the rest left.
  folders.pop_back();
  write_old("inbox", "inbox.idx", 2);
  std::filesystem::remove_all("mailbox");
  std::filesystem::create_directory("mailbox");
  EXPECT_EQ(run({"-m"}), 0);
  EXPECT_TRUE(folders_whole());
  char line[512];
  // Four messages with records and two extra ones make 6 messages against 4 records.
  std::snprintf(line, sizeof line, text::kMoreMailsThanRecords, 6, 4);
  EXPECT_NE(out().find(line), std::string::npos);
}

TEST_F(MoraineTest, RefusesAMailboxThatHoldsAPartsFiles) {
  write_old();
  std::filesystem::create_directory("mailbox");
  // One of the two inbox files is enough for a refusal, and the missing index must not be added to
  // it.
  write_bytes("mailbox/inbox", "mail in use\r\n");
  // The inbox is refused, the folders still converted.
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(read_bytes("mailbox/inbox"), "mail in use\r\n");
  EXPECT_EQ(read_bytes("mailbox/inbox.idx"), "<missing>");
  EXPECT_TRUE(folders_whole());
  char line[512];
  std::snprintf(line, sizeof line, text::kAlreadyConverted, "inbox");
  EXPECT_NE(out().find(line), std::string::npos);
  // A second run refuses the folders (no message twice); an orphan folder
  // file is refused as well.
  const std::string table = read_bytes("mailbox/mbox.tbl");
  EXPECT_EQ(run({"-m"}), 1);
  EXPECT_EQ(read_bytes("mailbox/mbox.tbl"), table);
  EXPECT_TRUE(folders_whole());
  std::filesystem::remove_all("mailbox");
  std::filesystem::create_directory("mailbox");
  // An empty file, with its name in capitals and no table beside it, still blocks the part: what
  // counts is the name, compared without regard to case.
  write_bytes("mailbox/MBOX0007.IDX", "");
  EXPECT_EQ(run({"-m"}), 1);
  EXPECT_EQ(read_bytes("mailbox/mbox.tbl"), "<missing>");
}

TEST_F(MoraineTest, OldFilesAreFoundIgnoringCase) {
  write_old("INBOX", "INBOX.IDX");
  std::filesystem::create_directory("mailbox");
  EXPECT_EQ(run({"-i"}), 0);
  EXPECT_TRUE(inbox_whole());
  // Two names that differ only in case: which one is meant is unknown.
  write_bytes("inbox.idx", "");
  std::filesystem::remove_all("mailbox");
  std::filesystem::create_directory("mailbox");
  EXPECT_EQ(run({"-i"}), 1);
  EXPECT_FALSE(inbox_whole());
  EXPECT_NE(out().find("INBOX.IDX"), std::string::npos);
}

TEST_F(MoraineTest, AMissingOldInboxAsksToAbortOrSkip) {
  write_old();
  std::filesystem::remove("inbox");
  std::filesystem::create_directory("mailbox");
  // The x is not among the keys offered and is ignored; s then skips the inbox, which counts as
  // success, and the folders are still converted.
  EXPECT_EQ(run({}, "xs"), 0);
  const std::string shown = out();
  EXPECT_NE(shown.find("\r\n\r\nFile Error: Can't open. < inbox >\r\n\r\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(std::string(text::kAbortOrSkipInbox) + "s\r\n"), std::string::npos);
  EXPECT_TRUE(folders_whole());
  std::filesystem::remove_all("mailbox");
  std::filesystem::create_directory("mailbox");
  // Aborting at the inbox ends the whole run, so the folders part never starts.
  EXPECT_EQ(run({}, "A"), 1);
  EXPECT_FALSE(folders_whole());
  // A missing old folder file aborts.
  write_old();
  std::filesystem::remove("mbox.idx");
  // No keys are queued here: a missing folder file ends the part without a question.
  EXPECT_EQ(run({"-m"}), 1);
  EXPECT_NE(out().find("File Error: Can't open. < mbox.idx >"), std::string::npos);
}

TEST_F(MoraineTest, OutputIsWholeOrAbsentWhereverItFailsOrStops) {
  write_old();
  const std::string old_inbox = read_bytes("inbox"), old_index = read_bytes("inbox.idx");
  const std::string old_mbox = read_bytes("mbox"), old_mbox_index = read_bytes("mbox.idx");
  std::filesystem::create_directory("mailbox");
  dos::fault::reset();
  ASSERT_EQ(run({}), 0);
  // The clean run counts the mutating steps. Each later run starts from the same files and an
  // empty mailbox, so step n falls at the same place every time and the loop reaches all of them.
  const uint64_t steps = dos::fault::steps();
  ASSERT_GT(steps, 10u);
  for (int mode = 0; mode < 3; ++mode) {
    for (uint64_t n = 1; n <= steps; ++n) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " step " + std::to_string(n));
      std::filesystem::remove_all("mailbox");
      std::filesystem::create_directory("mailbox");
      // The run happens in a child process because mode 2 ends the process at step n. In the other
      // modes the converter sees a failure and returns 1.
      const int status = dos::testing::run_in_child(n, mode, [&] { return run({}); });
      EXPECT_EQ(status, mode == 2 ? dos::fault::kStopExitCode : 1);
      EXPECT_EQ(read_bytes("inbox"), old_inbox);
      EXPECT_EQ(read_bytes("inbox.idx"), old_index);
      EXPECT_EQ(read_bytes("mbox"), old_mbox);
      EXPECT_EQ(read_bytes("mbox.idx"), old_mbox_index);
      if (mode != 2) {
        // A failed part removed what it wrote; the inbox, which came
        // first, may be whole.
        inbox_whole();
        EXPECT_FALSE(folders_whole());
        EXPECT_FALSE(std::filesystem::exists("mailbox/run.jnl"));
      }
      // The next run undoes a stopped part and converts what is left.
      out();
      // The status is not compared because it depends on the step: 1 when the inbox was already
      // whole and is refused, 0 when both parts had to be converted.
      run({});
      EXPECT_TRUE(inbox_whole());
      EXPECT_TRUE(folders_whole());
      EXPECT_FALSE(std::filesystem::exists("mailbox/run.jnl"));
      // Stops at the first step that goes wrong, so one fault is not reported again for every step
      // after it.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace korvan::moraine
