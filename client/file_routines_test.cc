/*
 * Tests the file helpers on real files in a temporary home. The fixture points g_paths.temp at a
 * directory of its own, and tests of folder names write folder tables and stray files to see which
 * name is offered next. Others set time stamps, map drive letters through environment variables or
 * make a sparse file to reach the limits. A derived fixture checks seek_to_message by reading the
 * line that follows the place it stops at.
 */
#include "client/file_routines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/home_paths.h"
#include "client/test_support.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

// A 52-byte folder record: count, 9-byte name field, 41-byte title field.
std::string folder_record(const std::string& name, const std::string& title = "t",
                          uint16_t count = 0) {
  std::string record(52, '\0');
  // The count is stored low byte first.
  record[0] = char(count & 0xFF);
  record[1] = char(count >> 8);
  // Old and new lengths are equal in both replacements, so the record stays at 52 bytes; a longer
  // name or title is cut to its field.
  record.replace(2, std::min<size_t>(name.size(), 9), name.substr(0, 9));
  record.replace(11, std::min<size_t>(title.size(), 41), title.substr(0, 41));
  return record;
}

class FileRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closing slash is needed, since the base name is appended directly.
    temp_dir_ = home_.dir() + "/tmp/";
    std::filesystem::create_directories(temp_dir_);
    g_paths.temp = temp_dir_;
  }
  // Opening for writing already creates the file; nothing is written to it.
  void touch(const std::string& path) {
    ASSERT_TRUE(dos::File::open_write(path, dos::Mode::kBinary).close());
  }

  testing::TempHome home_;
  std::string temp_dir_;
};

TEST_F(FileRoutines, MakeTempFileNameTakesTheFirstGap) {
  std::string path;
  ASSERT_EQ(make_temp_file_name(&path, "draft"), 1);
  EXPECT_EQ(path, temp_dir_ + "draft.000");
  EXPECT_FALSE(dos::name_exists(path));  // found, not created

  // With only 001 taken the answer is still 000: the search takes the lowest gap, not the number
  // after the highest.
  touch(temp_dir_ + "draft.001");
  ASSERT_EQ(make_temp_file_name(&path, "draft"), 1);
  EXPECT_EQ(path, temp_dir_ + "draft.000");

  touch(temp_dir_ + "draft.000");
  ASSERT_EQ(make_temp_file_name(&path, "draft"), 1);
  EXPECT_EQ(path, temp_dir_ + "draft.002");
}

TEST_F(FileRoutines, DanglingSymlinkCountsAsTaken) {
  // The link's target does not exist, so a test that followed the link would call 000 free, and
  // creating it would write to the target.
  ASSERT_EQ(symlink((home_.dir() + "/planted").c_str(), (temp_dir_ + "draft.000").c_str()), 0);
  std::string path;
  ASSERT_EQ(make_temp_file_name(&path, "draft"), 1);
  EXPECT_EQ(path, temp_dir_ + "draft.001");

  dos::File file = create_temp_file(&path, "draft", dos::Mode::kText);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(path, temp_dir_ + "draft.001");
  ASSERT_TRUE(file.write("x\n"));
  ASSERT_TRUE(file.close());
  EXPECT_FALSE(std::filesystem::exists(home_.dir() + "/planted"));
  // The mode is read back from the file, since it must be private from its creation.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Text mode turns the LF that was written into CR LF on disk.
  EXPECT_EQ(home_.read("tmp/draft.001"), "x\r\n");
}

TEST_F(FileRoutines, TempNamesRunOutAfter1000) {
  // Takes the numbers 000 to 999, which is the whole range of three digits.
  for (int n = 0; n < 1000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "w.%03d", n);
    touch(temp_dir_ + name);
  }
  std::string path;
  EXPECT_EQ(make_temp_file_name(&path, "w"), 0);
  dos::File file = create_temp_file(&path, "w", dos::Mode::kBinary);
  EXPECT_FALSE(file.ok());
  // After a failure the path still names the last try, so a caller can show it in an error.
  EXPECT_EQ(path, temp_dir_ + "w.999");
  // Another base is unaffected.
  ASSERT_EQ(make_temp_file_name(&path, "v"), 1);
  EXPECT_EQ(path, temp_dir_ + "v.000");
}

TEST_F(FileRoutines, FreeFolderNameSkipsRegisteredNames) {
  std::string name;
  ASSERT_EQ(find_free_folder_file_name(&name), 1);  // no mbox.tbl
  EXPECT_EQ(name, "mbox0000");

  home_.write("mailbox/mbox.tbl", folder_record("mbox0000") + folder_record("MBOX0002"));
  ASSERT_EQ(find_free_folder_file_name(&name), 1);
  EXPECT_EQ(name, "mbox0001");

  // Names are compared without regard to case: if "Mbox0002" did not count as mbox0002, that name
  // would be offered here.
  home_.write("mailbox/mbox.tbl",
              folder_record("mbox0000") + folder_record("mbox0001") + folder_record("Mbox0002"));
  ASSERT_EQ(find_free_folder_file_name(&name), 1);
  EXPECT_EQ(name, "mbox0003");
}

TEST_F(FileRoutines, FreeFolderNameSkipsLeftoverFiles) {
  home_.write("mailbox/mbox.tbl", folder_record("mbox0000"));
  // Neither name is in the table. A data file alone blocks 0001 and an index file alone, in
  // capitals, blocks 0002, so a new folder does not take over old mail.
  home_.write("mailbox/mbox0001", "$$$Korvan$$$ someone else's mail\r\n");
  home_.write("mailbox/MBOX0002.IDX", std::string(76, '\0'));
  std::string name;
  ASSERT_EQ(find_free_folder_file_name(&name), 1);
  EXPECT_EQ(name, "mbox0003");
}

TEST_F(FileRoutines, FreeFolderNameDecodesRecordsSafely) {
  // A name field without its NUL is cut at 8 bytes; a short record at the
  // end names nothing.
  std::string unterminated = folder_record("mbox0000");
  // Byte 10 is the ninth and last of the name field, where the NUL belongs. Uncut, the name would
  // read mbox0000X and mbox0000 would seem free. The 30-byte rest does hold the name mbox0001, but
  // is no whole record, so that name stays free.
  unterminated[10] = 'X';
  home_.write("mailbox/mbox.tbl", unterminated + folder_record("mbox0001").substr(0, 30));
  std::string name;
  ASSERT_EQ(find_free_folder_file_name(&name), 1);
  EXPECT_EQ(name, "mbox0001");
}

TEST_F(FileRoutines, FreeFolderNameRunsOut) {
  std::string table;
  // Registers the 10000 names that four digits allow, so the search has to end with 0.
  for (int n = 0; n < 10000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "mbox%04d", n);
    table += folder_record(name);
  }
  home_.write("mailbox/mbox.tbl", table);
  std::string name;
  EXPECT_EQ(find_free_folder_file_name(&name), 0);
}

TEST_F(FileRoutines, FolderFilesFollowMbox) {
  const std::string mailbox = g_paths.home + "mailbox/";
  EXPECT_EQ(make_mailbox_path("mbox0003"), mailbox + "mbox0003");

  const std::string folder = home_.dir() + "/folders/";
  std::filesystem::create_directories(folder);
  // Up to here the folder directory was empty and mbox names fell back to the mailbox. Once it is
  // set, names beginning with mbox move there, while "inbox" and the too short "mbo" stay.
  g_paths.folder = folder;
  EXPECT_EQ(make_mailbox_path("mbox0003"), folder + "mbox0003");
  EXPECT_EQ(make_mailbox_path("MBOX0003"), folder + "MBOX0003");
  EXPECT_EQ(make_mailbox_path("mbox0003.idx"), folder + "mbox0003.idx");
  EXPECT_EQ(make_mailbox_path("mbox.tbl"), folder + "mbox.tbl");
  EXPECT_EQ(make_mailbox_path("inbox"), mailbox + "inbox");
  EXPECT_EQ(make_mailbox_path("inbox.idx"), mailbox + "inbox.idx");
  EXPECT_EQ(make_mailbox_path("mbo"), mailbox + "mbo");
  EXPECT_EQ(make_rc_path("config.rc"), g_paths.home + "rc/config.rc");

  // The table and the leftover check both look in the folder directory.
  home_.write("folders/mbox.tbl", folder_record("mbox0000"));
  home_.write("folders/mbox0001", "x");
  home_.write("mailbox/mbox0002", "not looked at");
  std::string name;
  ASSERT_EQ(find_free_folder_file_name(&name), 1);
  EXPECT_EQ(name, "mbox0002");
}

TEST_F(FileRoutines, RcFileIsNewer) {
  // The two times lie in the same second, 500 nanoseconds apart, so a comparison of whole seconds
  // would call them equal.
  const timespec early{1000000, 0}, late{1000000, 500};
  struct Case {
    bool a_exists, b_exists;
    timespec a_time, b_time;
    int want;
  };
  const Case cases[] = {
      {true, true, early, early, 0},   {true, true, late, early, 1},
      {true, true, early, late, 0},    {false, true, early, early, 0},
      {false, false, early, early, 0}, {true, false, early, early, 1},
  };
  for (const Case& c : cases) {
    // Both files are removed first, because one left by the case before would spoil a case that
    // needs it missing.
    std::filesystem::remove(home_.rc("a.rc"));
    std::filesystem::remove(home_.rc("b.ini"));
    if (c.a_exists) {
      home_.write("rc/a.rc", "a");
      // The time is set after the write, which would otherwise stamp the file with the present.
      ASSERT_TRUE(dos::set_mtime(home_.rc("a.rc"), c.a_time));
    }
    if (c.b_exists) {
      home_.write("rc/b.ini", "b");
      ASSERT_TRUE(dos::set_mtime(home_.rc("b.ini"), c.b_time));
    }
    EXPECT_EQ(rc_file_is_newer("a.rc", "b.ini"), c.want)
        << c.a_exists << c.b_exists << " " << c.a_time.tv_nsec << " " << c.b_time.tv_nsec;
  }
}

TEST_F(FileRoutines, DriveFreeBytesReportsAnInvalidDrive) {
  // A drive Q mapped in the environment of the test run would make the path valid.
  unsetenv("KORVAN_DRIVE_Q");
  EXPECT_EQ(drive_free_bytes("Q:/x"), 0u);
  EXPECT_EQ(home_.console.take_output(), "disk Q:\r\n");
  // The letter is shown as a capital even when the path has it small.
  EXPECT_EQ(drive_free_bytes("q:/x"), 0u);
  EXPECT_EQ(home_.console.take_output(), "disk Q:\r\n");
  // A drive mapped to a directory that is gone is invalid too.
  setenv("KORVAN_DRIVE_Q", (home_.dir() + "/gone").c_str(), 1);
  EXPECT_EQ(drive_free_bytes("Q:/x"), 0u);
  EXPECT_EQ(home_.console.take_output(), "disk Q:\r\n");

  // A readable path, with or without a mapped drive, gives no message.
  drive_free_bytes(home_.dir() + "/mailbox/not-yet-there");
  setenv("KORVAN_DRIVE_Q", home_.dir().c_str(), 1);
  drive_free_bytes("Q:/mailbox/x");
  unsetenv("KORVAN_DRIVE_Q");
  EXPECT_EQ(home_.console.take_output(), "");
}

TEST_F(FileRoutines, FileSizeIsZeroWhenMissingAndSaturates) {
  EXPECT_EQ(file_size(""), 0u);
  EXPECT_EQ(file_size(home_.dir() + "/missing"), 0u);
  home_.write("mailbox/inbox", "12345");
  EXPECT_EQ(file_size(make_mailbox_path("inbox")), 5u);

  const std::string big = temp_dir_ + "big";
  touch(big);
  // 5 GiB is 0x140000000, too large for 32 bits. Plain truncation would give 0x40000000, so the
  // expected 0xFFFFFFFF proves saturation.
  ASSERT_EQ(truncate(big.c_str(), off_t(5) << 30), 0);  // sparse, 5 GiB
  EXPECT_EQ(file_size(big), 0xFFFFFFFFu);
}

TEST_F(FileRoutines, ReportFileErrorBytes) {
  report_file_error(kFileOpen, "/h/mailbox/inbox");
  // The text ends its own line and one more line end follows, hence the two at the end.
  EXPECT_EQ(home_.console.take_output(),
            "\r\nFile Error: Can't open. < /h/mailbox/inbox >\r\n\r\n");
  report_file_error(kFileCreate, "a");
  EXPECT_EQ(home_.console.take_output(), "\r\nFile Error: Can't create. < a >\r\n\r\n");
  report_file_error(kFileAppend, "b");
  EXPECT_EQ(home_.console.take_output(), "\r\nFile Error: Can't append. < b >\r\n\r\n");
}

class SeekToMessage : public FileRoutines {
 protected:
  // Opens a data file holding `bytes`, seeks to message n and returns the
  // next line read, or "<none>" when the seek failed.
  std::string line_after(const std::string& bytes, int n) {
    // Each call writes the file anew, so calls in one test do not depend on each other.
    home_.write("mailbox/inbox", bytes);
    dos::File file = dos::File::open_read(make_mailbox_path("inbox"), dos::Mode::kText);
    EXPECT_TRUE(file.ok());
    // The status is tested before reading, because a failed seek leaves the file at its end.
    if (seek_to_message(file, n) == 0) return "<none>";
    char line[256];
    size_t length = file.read_line(line, sizeof line);
    return std::string(line, length);
  }
};

TEST_F(SeekToMessage, CountsSeparatorLines) {
  // Holds two true separators. The stray first line, the one moved in by a blank and the one in
  // small letters must not be counted, so message 2 is the one of 6 Jan and there is no third.
  const std::string data =
      "stray line\r\n"
      "$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\r\n"
      "line a\r\n"
      " $$$Korvan$$$ escaped body line\r\n"
      "$$$korvan$$$ other case\r\n"
      "$$$Korvan$$$ Tue,  6 Jan  9 10:00:00\r\n"
      "line b\r\n";
  EXPECT_EQ(line_after(data, 0), "<none>");
  EXPECT_EQ(line_after(data, 1), "line a\n");
  EXPECT_EQ(line_after(data, 2), "line b\n");
  EXPECT_EQ(line_after(data, 3), "<none>");
  EXPECT_EQ(line_after("", 1), "<none>");
}

// Regression: the second 127-byte piece of a long body line begins with the
// separator text; it is not a line start, so it is not a separator.
TEST_F(SeekToMessage, PrefixInsideALongLineIsNotASeparator) {
  // The 127 letters fill the first piece exactly, and the separator text opens the second. Were it
  // counted as message 2, the next line read would be the separator of "two" and not "second".
  const std::string data = "$$$Korvan$$$ one\r\n" + std::string(127, 'x') +
                           "$$$Korvan$$$ inside a line\r\n"
                           "$$$Korvan$$$ two\r\n"
                           "second\r\n";
  EXPECT_EQ(line_after(data, 2), "second\n");
  EXPECT_EQ(line_after(data, 3), "<none>");
}

TEST_F(SeekToMessage, LongSeparatorLineIsConsumedWhole) {
  // The line is 13 + 300 characters and a line end, read in pieces of 127, 127 and 60 bytes.
  // Stopping after the first piece would return the remaining letters instead of "first".
  const std::string data = "$$$Korvan$$$ " + std::string(300, 'd') + "\r\nfirst\r\n";
  EXPECT_EQ(line_after(data, 1), "first\n");
}

}  // namespace
}  // namespace korvan
