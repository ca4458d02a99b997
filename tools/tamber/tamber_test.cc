// tamber: its settings, the folder list and its readers, and the backup of
// one folder, with a stop or a failure at every mutating step.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/console_io.h"
#include "client/store/records.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fault.h"
#include "platform/dos/fault_child.h"
#include "platform/dos/fs.h"
#include "tools/common/tool_paths.h"
#include "tools/quillan/sort_store_builder.h"
#include "tools/tamber/backup_folder.h"
#include "tools/tamber/backup_settings.h"
#include "tools/tamber/backup_tool.h"
#include "tools/tamber/folder_list.h"

namespace korvan::tamber {
namespace {

using quillan::testing::data_bytes;
using quillan::testing::in_step;
using quillan::testing::index_bytes;
using quillan::testing::occurrences;
using quillan::testing::SortStore;
using quillan::testing::table_bytes;
using quillan::testing::TestFolder;
using quillan::testing::TestMail;

// The tags run from prefix0 to prefix(n-1), so mails("src", 3) holds src0, src1 and src2. The
// bodies within one prefix are equal; the tag alone tells the messages apart.
std::vector<TestMail> mails(const std::string& prefix, int n) {
  std::vector<TestMail> out;
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i)
    out.push_back({prefix + std::to_string(i), "From: x\nSubject: s\n", "body " + prefix + "\n"});
  return out;
}

using korvan::testing::folder_record;

// The fixture of the tests: a store of its own for each test, with typed keys and captured output.
// The loaded settings are global and outlive a test, so a test that depends on them loads them
// first.
class TamberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory has to exist before load(), which refuses a backup directory that is not
    // there.
    std::filesystem::create_directories(store.path("backup"));
    tools::resolve_home_and_folder_dirs();
  }
  // Settings with the backup directory of the home, and `more` lines.
  int load(const std::string& more = "", const std::string& dir = "") {
    store.write("rc/tamber.rc",
                "BackupDir=" + (dir.empty() ? store.path("backup") : dir) + "\r\n" + more);
    return load_backup_settings();
  }
  // Taking the output also empties it, so the next call shows just what was printed since.
  std::string out() { return store.console.take_output(); }
  SortStore store;
};

TEST_F(TamberTest, SettingsValues) {
  struct Case {
    std::string rc;
    int loaded;
    int page_lines;
    // Compared for accepted files alone; the 0 in the refused rows is a filler.
    int same_name;
    std::string shown;  // a text of the output
  };
  const std::string dir = store.path("backup");
  // Keys and values ignore case, blanks around '=' are dropped and the last of two equal keys
  // wins. PageLines=100 comes out as 10, while 9 and x leave the default of 20. "appendix" passes
  // for append, so the start of the value decides. Lines beginning with ';' or '#' and the unknown
  // key Other are passed over, but an unknown value or a missing '=' refuses the file with its
  // line number.
  const std::vector<Case> cases = {
      {"BackupDir=" + dir + "\r\n", 1, 20, kSameNameAsk, ""},
      {"backupdir  =  " + dir + "/\r\n", 1, 20, kSameNameAsk, ""},
      {"BackupDir=" + dir + "\r\nPageLines=100\r\n", 1, 10, kSameNameAsk, ""},
      {"BackupDir=" + dir + "\r\nPageLines=9\r\n", 1, 20, kSameNameAsk, ""},
      {"BackupDir=" + dir + "\r\nPageLines=x\r\n", 1, 20, kSameNameAsk, ""},
      {"BackupDir=" + dir + "\r\nPageLines=50\r\nPageLines=12\r\n", 1, 12, kSameNameAsk, ""},
      {"BackupDir=" + dir + "\r\nSameName=Append\r\n", 1, 20, kSameNameAppend, ""},
      {"BackupDir=" + dir + "\r\nSameName=appendix\r\n", 1, 20, kSameNameAppend, ""},
      {"BackupDir=" + dir + "\r\nSameName=RENAME\r\n", 1, 20, kSameNameRename, ""},
      {"; BackupDir=/nowhere\r\n#x\r\n\r\nBackupDir=" + dir + "\r\nOther=1\r\n", 1, 20,
       kSameNameAsk, ""},
      {"BackupDir=" + dir + "\r\nSameName=always\r\n", 0, 20, 0,
       "tamber.rc: Illegal description (line 2) ."},
      {"BackupDir=" + dir + "\r\nPageLines 12\r\n", 0, 20, 0,
       "tamber.rc: Illegal description (line 2) ."},
      {"PageLines=12\r\n", 0, 12, 0, "tamber.rc: Backup directory not found ."},
      {"BackupDir=\r\n", 0, 20, 0, "tamber.rc: Backup directory not found ."},
      {"BackupDir=" + store.path("nothing") + "\r\n", 0, 20, 0,
       "nothing/: Backup directory not found ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    store.write("rc/tamber.rc", c.rc);
    EXPECT_EQ(load_backup_settings(), c.loaded);
    // Checked for refused files as well: PageLines=12 without a directory still leaves 12. The row
    // after it expects 20 again, so each load has to start from the defaults and not from the last
    // file.
    EXPECT_EQ(g_backup_settings.page_lines, c.page_lines);
    if (c.loaded) {
      // The directory ends in exactly one slash, whether the file wrote it with a slash or
      // without.
      EXPECT_EQ(g_backup_settings.backup_dir, dir + "/");
      EXPECT_EQ(g_backup_settings.same_name, c.same_name);
    }
    const std::string shown = out();
    // An empty text means that the output is not looked at, not that it has to be empty.
    if (!c.shown.empty()) {
      EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    }
  }
  // Without a file the load fails as well, but with the message for a file that cannot be opened.
  std::filesystem::remove(store.path("rc/tamber.rc"));
  EXPECT_EQ(load_backup_settings(), 0);
  EXPECT_NE(out().find("File Error: Can't open. < "), std::string::npos);
}

// The tamber.rc we ship names no backup directory, so tamber says so;
// with one written into its BackupDir= line, every other line loads as the
// README gives the defaults.
TEST_F(TamberTest, TheShippedFileLoadsOnceItNamesADirectory) {
  std::ifstream shipped(std::string(KORVAN_SHIPPED_RC) + "/tamber.rc", std::ios::binary);
  ASSERT_TRUE(shipped.good());
  const std::string text((std::istreambuf_iterator<char>(shipped)), {});
  store.write("rc/tamber.rc", text);
  EXPECT_EQ(load_backup_settings(), 0);
  EXPECT_NE(out().find("tamber.rc: Backup directory not found ."), std::string::npos);

  // The CR LF on both sides demands a line of its own with nothing behind the '='. A comment that
  // mentions BackupDir= does not match.
  const size_t line = text.find("\r\nBackupDir=\r\n");
  ASSERT_NE(line, std::string::npos);
  std::string named = text;
  // The offset skips the 12 bytes of CR LF and "BackupDir=", which puts the path between the '='
  // and the end of the line.
  named.insert(line + std::strlen("\r\nBackupDir="), store.path("backup"));
  store.write("rc/tamber.rc", named);
  EXPECT_EQ(load_backup_settings(), 1);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(g_backup_settings.backup_dir, store.path("backup") + "/");
  EXPECT_EQ(g_backup_settings.page_lines, kPageLinesDefault);
  EXPECT_EQ(g_backup_settings.same_name, kSameNameAsk);
}

TEST_F(TamberTest, ADriveLetterAndBackslashes) {
  std::filesystem::create_directories(store.root() + "/d/backup");
  // Drive D is mapped to a directory of the store through the environment, where the path code
  // looks the letter up.
  setenv("KORVAN_DRIVE_D", (store.root() + "/d").c_str(), 1);
  store.write("rc/tamber.rc", "BackupDir=d:\\backup\r\n");
  EXPECT_EQ(load_backup_settings(), 1) << out();
  // The setting keeps the drive letter and turns its backslashes into slashes; the mapped
  // directory does not show in it.
  EXPECT_EQ(g_backup_settings.backup_dir, "d:/backup/");
  // The file sets no PageLines: 20 lines less the lines of the frame leave 16 folders to a page,
  // the number TwentyFiveFoldersPaged counts on.
  EXPECT_EQ(g_backup_settings.page_lines - kPageFrameLines, 16);
  EXPECT_EQ(g_backup_settings.same_name, kSameNameAsk);
  // The folder directory named through a drive is refused as well.
  std::filesystem::create_directory_symlink(store.path("mailbox"), store.root() + "/d/box");
  // d:\box is a link to the folder directory, so neither its spelling nor its last name gives it
  // away; the comparison has to follow both the drive and the link.
  store.write("rc/tamber.rc", "BackupDir=d:\\box\r\n");
  EXPECT_EQ(load_backup_settings(), 0);
  EXPECT_NE(out().find("Backup directory is the same of the mailbox."), std::string::npos);
  // The environment belongs to the whole process, so a mapping left here would reach the tests
  // that run later.
  unsetenv("KORVAN_DRIVE_D");
}

TEST_F(TamberTest, ADriveThatIsNotMappedHoldsNoBackupDirectory) {
  // The current directory has a "q:" of its own, which is no drive Q.
  std::filesystem::create_directories(store.root() + "/q:/backup");
  unsetenv("KORVAN_DRIVE_Q");
  const std::string started_in = dos::current_directory();
  // From here a relative name "q:/backup" would be found on the disk. If the unmapped letter were
  // taken for a plain directory name, the load would succeed and the test would fail.
  ASSERT_TRUE(dos::change_directory(store.root()));
  for (const char* dir : {"q:\\backup", "q:\\backup\\.."}) {
    store.write("rc/tamber.rc", std::string("BackupDir=") + dir + "\r\n");
    EXPECT_EQ(load_backup_settings(), 0) << dir;
    EXPECT_NE(out().find("Backup directory not found"), std::string::npos) << dir;
  }
  // The working directory belongs to the process too and is put back for the later tests.
  dos::change_directory(started_in);
}

TEST_F(TamberTest, RefusesTheFolderDirectoryHoweverItIsSpelled) {
  const std::string mailbox = store.path("mailbox");
  std::filesystem::create_directory_symlink(mailbox, store.path("alias"));
  std::string upper = mailbox;
  // The last seven bytes are the name "mailbox"; in capitals it still has to count as the same
  // directory, as DOS names ignore case.
  upper.replace(upper.size() - 7, 7, "MAILBOX");
  // The same directory by its plain name, with a closing slash, in capitals, through "." and "..",
  // and through a symbolic link.
  for (const std::string& dir : {mailbox, mailbox + "/", upper, mailbox + "/./",
                                 store.path("backup/../mailbox"), store.path("alias")}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(load("PageLines=12\r\n", dir), 0);
    const std::string shown = out();
    EXPECT_NE(shown.find("\r\nBackup directory is the same of the mailbox.\r\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(": Illegal description (line 1) ."), std::string::npos) << shown;
  }
}

TEST_F(TamberTest, TwentyFiveFoldersPaged) {
  std::vector<TestFolder> folders;
  folders.reserve(25);
  // The file number and the count start at 0 and the title at 1, so a row that mixes up the three
  // columns shows: row 16 has count 15 and the title title16.
  for (int i = 0; i < 25; ++i)
    folders.push_back({store::numbered_folder_file_name(i), "title" + std::to_string(i + 1), i});
  store.write("mailbox/mbox.tbl", table_bytes(folders));
  ASSERT_EQ(load(), 1);
  // Space to page 2, Space on the last page, '<', '>', '-', Enter, Esc.
  store.console.type("  <>-\r\x1b");
  // The record is filled beforehand, so that the checks below can see Esc clear it.
  store::FolderRecord chosen = folder_record("x", "y", 1);
  EXPECT_EQ(select_folder_from_list(&chosen), command_code::kEsc);
  EXPECT_EQ(chosen.count, 0);
  EXPECT_EQ(chosen.name[0], '\0');
  const std::string shown = out();
  std::vector<std::string> pages;
  for (size_t at = shown.find("page "); at != std::string::npos; at = shown.find("page ", at + 1))
    pages.push_back(shown.substr(at + 5, 3));
  // The first page and one more for each of the six keys before Esc: Space goes to 2/2 and a
  // second Space stays there, '<' goes back, '>' forward, '-' back and Enter forward.
  EXPECT_EQ(pages, (std::vector<std::string>{"1/2", "2/2", "2/2", "1/2", "2/2", "1/2", "2/2"}));
  // A page of 16 rows, then one of 9.
  EXPECT_NE(shown.find("  16| 15| title16\r\nFolder No. > "), std::string::npos);
  // The rule above the rows ends right before row 17, which makes it the first row of its page.
  EXPECT_NE(shown.find("-\r\n  17| 16| title17\r\n"), std::string::npos);
  EXPECT_NE(shown.find("  25| 24| title25\r\nFolder No. > "), std::string::npos);
  EXPECT_NE(shown.find("  No| in|       Title\r\n----+---+----"), std::string::npos);
}

TEST_F(TamberTest, Selections) {
  std::vector<TestFolder> folders;
  folders.reserve(6);
  // Folder n has the title "tn" and n + 9 messages: folder 3 holds 12. The check below recomputes
  // both from the chosen number.
  for (int i = 0; i < 6; ++i)
    folders.push_back({store::numbered_folder_file_name(i), "t" + std::to_string(i + 1), i + 10});
  store.write("mailbox/mbox.tbl", table_bytes(folders));
  ASSERT_EQ(load(), 1);
  struct Case {
    std::string keys;
    int result;
    std::string shown;
  };
  // A range of one folder is as good as its number, while 3-5 is refused and the prompt comes
  // back, so that case needs Esc to end. 0 and 7 lie outside the six folders and choose nothing;
  // after 7 the reader goes on and takes 2. The arrow key arrives as a NUL and a second byte,
  // hence the string built with a length.
  const std::vector<Case> cases = {
      {"3\r", 3, ""},
      {"3-3\r", 3, ""},
      {"3-5\r\x1b", command_code::kEsc, "Multi-folder is invalid.\r\n"},
      // A number beyond the table chooses nothing: the page comes again.
      {"12345\r\x1b", command_code::kEsc, "Folder No. > 12345\r\n\r\n<< Folder Backup >> page 1/1"},
      {"0\r\x1b", command_code::kEsc, ""},
      {"7\r2\r", 2, ""},
      // An arrow key is no Esc.
      {std::string("\0H", 2) + "4\r", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    store.console.type(c.keys);
    store::FolderRecord chosen;
    EXPECT_EQ(select_folder_from_list(&chosen), c.result);
    // Folder numbers here end at 6. Esc comes back as a command code and has no title or count to
    // compare.
    if (c.result < 100) {
      EXPECT_STREQ(chosen.title, ("t" + std::to_string(c.result)).c_str());
      EXPECT_EQ(chosen.count, c.result + 9);
    }
    const std::string shown = out();
    if (!c.shown.empty()) {
      EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    }
  }
}

TEST_F(TamberTest, KeywordSearchOffersEachMatch) {
  store.write("mailbox/mbox.tbl", table_bytes({{"mbox0000", "Work notes", 4},
                                               {"mbox0001", "home", 2},
                                               {"mbox0002", "old WORK", 7}}));
  ASSERT_EQ(load(), 1);
  // Tab at the first match offers the second; Tab there ends the search.
  // The next search of the same listing offers the keyword again, and
  // Enter takes the first match.
  store.console.type("\twork\r\t\t\t\r\r");
  store::FolderRecord chosen;
  EXPECT_EQ(select_folder_from_list(&chosen), 1);
  EXPECT_STREQ(chosen.title, "Work notes");
  EXPECT_EQ(chosen.count, 4);
  const std::string shown = out();
  // "home" is not offered between the two, and "old WORK" is found although its case differs from
  // the keyword.
  EXPECT_NE(shown.find("Key to Folder > work\r\n\r\n[ Work notes (4) ]\r\n"
                       " select(Enter) next(Tab) > \r\n\r\n[ old WORK (7) ]"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("No folder found\r\n"), std::string::npos);
  EXPECT_NE(shown.find("No folder found\r\n\r\n<< Folder Backup >> page 1/1"), std::string::npos);
  // The Tab that opens the search shows as '?' at the folder prompt. The keyword behind the second
  // prompt was not typed again but offered.
  EXPECT_NE(shown.find("Folder No. > ?\r\nKey to Folder > work\r\n\r\n[ Work notes"),
            std::string::npos)
      << shown;
}

TEST_F(TamberTest, ChoiceKeyReader) {
  struct Case {
    std::string keys;
    int result;
  };
  // A held key comes back in lower case, and a key outside the allowed ones holds nothing, which
  // gives 0. In "ar" the first key stays, since a second one does not replace it; after a
  // Backspace the 'r' is taken. Esc needs no Enter. The last case begins with a two-byte function
  // key, whose bytes are both skipped.
  const std::vector<Case> cases = {
      {"A\r", 'a'},    {"x\r", 0},     {"ar\r", 'a'},
      {"a\br\r", 'r'}, {"\x1b", 0x1B}, {std::string("\0Pr\r", 4), 'r'},
  };
  for (const Case& c : cases) {
    store.console.type(c.keys);
    EXPECT_EQ(read_choice_key_immediate("aArR\x1b"), c.result) << c.keys;
  }
}

// Adds a folder "Projects" of three messages in mbox0000 and a second record, "Other", which shows
// whether a backup leaves its neighbours in the table alone.
class BackupTest : public TamberTest {
 protected:
  void SetUp() override {
    TamberTest::SetUp();
    source = mails("src", 3);
    store.write_folder("mailbox", "mbox0000", source);
    store.write("mailbox/mbox.tbl",
                table_bytes({{"mbox0000", "Projects", 3}, {"mbox0001", "Other", 0}}));
    // Loaded without SameName, so an equal title in the backup leads to the question; tests that
    // want it answered load again.
    ASSERT_EQ(load(), 1);
  }
  // The keys are queued before the call, because the prompts read them while backup_folder runs.
  // `count` is what the folder list would have shown, not what the files hold.
  int backup(const std::string& keys, const std::string& title = "Projects", int count = 3) {
    store.console.type(keys);
    return backup_folder(folder_record("mbox0000", title, count));
  }
  std::vector<TestMail> source;
};

TEST_F(BackupTest, IntoANewBackupStore) {
  struct stat data_before {
  }, index_before{};
  // The inode numbers are taken before the backup; a file that is renamed keeps its number, a copy
  // gets a new one.
  ASSERT_EQ(::stat(store.path("mailbox/mbox0000").c_str(), &data_before), 0);
  ASSERT_EQ(::stat(store.path("mailbox/mbox0000.idx").c_str(), &index_before), 0);
  // The folder's own title is offered; Enter takes it.
  ASSERT_EQ(backup("\r"), 1);
  // On the same file system the new backup folder is the source's files
  // under the backup's names: nothing was copied.
  struct stat data_after {
  }, index_after{};
  ASSERT_EQ(::stat(store.path("backup/mbox0000").c_str(), &data_after), 0);
  ASSERT_EQ(::stat(store.path("backup/mbox0000.idx").c_str(), &index_after), 0);
  EXPECT_EQ(data_after.st_ino, data_before.st_ino);
  EXPECT_EQ(index_after.st_ino, index_before.st_ino);
  EXPECT_EQ(store.read("backup/mbox.tbl"), table_bytes({{"mbox0000", "Projects", 3}}));
  EXPECT_EQ(store.read("backup/mbox0000"), data_bytes(source));
  EXPECT_EQ(store.read("backup/mbox0000.idx"), index_bytes(source));
  // The source folder keeps its two files, now empty, and its record with count 0: it is emptied,
  // not deleted.
  EXPECT_EQ(store.read("mailbox/mbox0000"), "");
  EXPECT_EQ(store.read("mailbox/mbox0000.idx"), "");
  EXPECT_EQ(store.read("mailbox/mbox.tbl"),
            table_bytes({{"mbox0000", "Projects", 0}, {"mbox0001", "Other", 0}}));
  EXPECT_FALSE(store.exists("mailbox/run.jnl"));
  const std::string shown = out();
  // The count is written over itself on one line, with a CR before each number.
  EXPECT_NE(shown.find("Backup folder name > Projects\r\n\r\nCopying mail data...\r\n"
                       "\r1\r2\r3 mail(s) stored.\r\n\r\nCopying mail index...\r\n"),
            std::string::npos)
      << shown;
  // Nothing is left to back up the second time.
  EXPECT_EQ(backup(""), 1);
  EXPECT_NE(out().find("No mail found to backup."), std::string::npos);
}

TEST_F(BackupTest, TextModeCopyOfLoneLineFeedsAndAClosingCtrlZ) {
  // Lines written by a Linux editor end in LF alone; the backup holds the
  // text as DOS text mode writes it. A closing 0x1A is no text.
  std::string lf_only;
  for (char c : data_bytes(source)) {
    // Without its CRs the text ends its lines in LF alone. The backup has to equal data_bytes
    // again, with a CR before each LF and the closing 0x1A gone.
    if (c != '\r') lf_only += c;
  }
  store.write("mailbox/mbox0000", lf_only + "\x1a");
  ASSERT_EQ(backup("\r"), 1);
  EXPECT_EQ(store.read("backup/mbox0000"), data_bytes(source));
  // Bytes already in CR LF go over as they stand, a lone CR included.
  store.write("mailbox/mbox0000", data_bytes(source) + "odd\rline\r\n\x1a");
  // The first backup emptied the folder, so its index and count are written again for the second.
  store.write("mailbox/mbox0000.idx", index_bytes(source));
  store.write("mailbox/mbox.tbl", table_bytes({{"mbox0000", "Projects", 3}}));
  // Eight Backspaces remove the offered "Projects". The new title gets a folder of its own,
  // mbox0001, because mbox0000 is taken by the first backup.
  ASSERT_EQ(backup("\b\b\b\b\b\b\b\bSecond\r"), 1);
  EXPECT_EQ(store.read("backup/mbox0001"), data_bytes(source) + "odd\rline\r\n");
}

TEST_F(BackupTest, AppendFivePlusThreeGivesEight) {
  const std::vector<TestMail> old = mails("old", 5);
  // Misc has a record but no files: a backup into its neighbour must not need them.
  store.write_folder("backup", "mbox0004", old);
  store.write("backup/mbox.tbl",
              table_bytes({{"mbox0002", "Misc", 1}, {"mbox0004", "Projects", 5}}));
  // Enter accepts the title, and 'a' with its Enter answers the question about the equal name.
  ASSERT_EQ(backup("\ra\r"), 1);
  EXPECT_NE(out().find("Folder \"Projects\" is already exists.\r\n (a)Append or (r)Rename ? > a"),
            std::string::npos);
  EXPECT_EQ(store.read("backup/mbox.tbl"),
            table_bytes({{"mbox0002", "Misc", 1}, {"mbox0004", "Projects", 8}}));
  std::vector<TestMail> both = old;
  both.insert(both.end(), source.begin(), source.end());
  // The new messages follow the old ones, and the index has to keep the same order.
  EXPECT_EQ(store.read("backup/mbox0004"), data_bytes(both));
  EXPECT_EQ(store.read("backup/mbox0004.idx"), index_bytes(both));
}

TEST_F(BackupTest, CollidingTitlesAppendToTheFirst) {
  store.write("backup/mbox.tbl", table_bytes({{"mbox0001", "projects", 9},
                                              {"mbox0002", "Projects", 1},
                                              {"mbox0004", "Projects", 5}}));
  ASSERT_EQ(load("SameName=append\r\n"), 1);
  ASSERT_EQ(backup("\r"), 1);
  // Titles are compared with their case; the first equal one takes the mail.
  EXPECT_EQ(store.read("backup/mbox.tbl"), table_bytes({{"mbox0001", "projects", 9},
                                                        {"mbox0002", "Projects", 4},
                                                        {"mbox0004", "Projects", 5}}));
  // The table counts a message in mbox0002 but the folder had no files, so the backup creates them
  // and they hold the new messages alone. The table still adds up its own count, 1 + 3 = 4.
  EXPECT_EQ(store.read("backup/mbox0002"), data_bytes(source));
  EXPECT_FALSE(store.exists("backup/mbox0004"));
}

TEST_F(BackupTest, RenameTakesAFreeNamePastOrphanFiles) {
  // A record with old bytes behind its title's NUL keeps them.
  std::string first = table_bytes({{"mbox0000", "Projects", 2}});
  // Five bytes are replaced, not inserted, so the record keeps its length.
  first.replace(40, 5, "stale");
  store.write("backup/mbox.tbl", first);
  // A file without its record keeps its name from the next folder.
  store.write("backup/mbox0001.idx", "orphan");
  // Enter accepts the title, 'r' chooses a rename, and eight Backspaces clear "Projects" before
  // "New" is typed.
  ASSERT_EQ(backup("\rr\r\b\b\b\b\b\b\b\bNew\r"), 1);
  // The old record has to come through byte for byte, the stale bytes included. The new one is
  // mbox0002: a lone index file is enough to keep mbox0001 from being used.
  EXPECT_EQ(store.read("backup/mbox.tbl"), first + table_bytes({{"mbox0002", "New", 3}}));
  EXPECT_EQ(store.read("backup/mbox0002"), data_bytes(source));
  EXPECT_EQ(store.read("backup/mbox0001.idx"), "orphan");
}

TEST_F(BackupTest, SameNameSettingAnswersTheQuestion) {
  store.write("backup/mbox.tbl", table_bytes({{"mbox0000", "Projects", 2}}));
  ASSERT_EQ(load("SameName=append\r\n"), 1);
  ASSERT_EQ(backup("\r"), 1);
  EXPECT_EQ(store.read("backup/mbox.tbl"), table_bytes({{"mbox0000", "Projects", 5}}));
  // The question must not even be printed; a missing answer to it would otherwise go unnoticed
  // here.
  EXPECT_EQ(out().find("(a)Append"), std::string::npos);
}

TEST_F(BackupTest, GivingUpWritesNothing) {
  store.write("backup/mbox.tbl", table_bytes({{"mbox0000", "Projects", 2}}));
  // Esc at the title, an emptied title, Esc at the question, and Esc at the second title after a
  // rename. Each returns 1 like a finished backup: giving up is no failure.
  for (const std::string& keys : {std::string("\x1b"), std::string("\b\b\b\b\b\b\b\b\r"),
                                  std::string("\r\x1b"), std::string("\rr\x1b")}) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(backup(keys), 1);
    EXPECT_EQ(store.read("mailbox/mbox0000"), data_bytes(source));
    EXPECT_EQ(store.read("backup/mbox.tbl"), table_bytes({{"mbox0000", "Projects", 2}}));
    EXPECT_FALSE(store.exists("backup/mbox0000"));
  }
}

TEST_F(BackupTest, RefusesBeforeWriting) {
  struct Case {
    std::string what;
    std::string data;
    std::string index;
    // The backup's folder table before the run; empty for none.
    std::string table;
    // A text of the refusal; empty when the backup has to go through.
    std::string shown;
  };
  const std::string data = data_bytes(source);
  const std::string index = index_bytes(source);
  // Three messages stand against two index records, or against an index one byte short. With a
  // 0x1A behind the second message the text ends there, which leaves two messages for three
  // records. A separator with a blank before it starts no message, so that case is backed up. The
  // last adds 3 to 65533, which makes 65536, one more than a count may be.
  const std::vector<Case> cases = {
      {"a record short", data, index.substr(0, 2 * store::kIndexRecordSize), "",
       "Folder data is not matched with index."},
      {"a partial record", data, index.substr(0, index.size() - 1), "",
       "Folder data is not matched with index."},
      {"text hidden after a 0x1A", data_bytes(mails("src", 2)) + "\x1a" + data_bytes({source[2]}),
       index, "", "Folder data is not matched with index."},
      {"an escaped separator line", data + " $$$Korvan$$$ quoted\r\n", index, "", ""},
      {"a count past 65535", data, index, table_bytes({{"mbox0000", "Projects", 65533}}),
       "Too many mails for one folder: 65536."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store.write("mailbox/mbox0000", c.data);
    store.write("mailbox/mbox0000.idx", c.index);
    // The backup directory starts empty for each case, as the accepted one leaves files behind
    // that would count against the next.
    std::filesystem::remove_all(store.path("backup"));
    std::filesystem::create_directory(store.path("backup"));
    if (!c.table.empty()) store.write("backup/mbox.tbl", c.table);
    ASSERT_EQ(load("SameName=append\r\n"), 1);
    EXPECT_EQ(backup("\r"), 1);
    const std::string shown = out();
    if (c.shown.empty()) {
      // Quoted separator text in a body is no message of its own.
      EXPECT_EQ(store.read("backup/mbox0000"), c.data);
      continue;
    }
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    EXPECT_EQ(store.read("mailbox/mbox0000"), c.data);
    EXPECT_EQ(store.read("mailbox/mbox0000.idx"), c.index);
    // A refusal comes before the first write: there is no target file and no journal to recover.
    EXPECT_FALSE(store.exists("backup/mbox0000"));
    EXPECT_FALSE(store.exists("mailbox/run.jnl"));
  }
}

TEST_F(BackupTest, ASymlinkedTargetIsNotTheSourceItself) {
  // The backup table names a folder whose files are the source's own.
  store.write("backup/mbox.tbl", table_bytes({{"mbox0005", "Projects", 2}}));
  // Appending here would read the folder and write to it at once. The names differ, so the check
  // has to see that both lead to one file.
  std::filesystem::create_symlink(store.path("mailbox/mbox0000"), store.path("backup/mbox0005"));
  ASSERT_EQ(load("SameName=append\r\n"), 1);
  EXPECT_EQ(backup("\r"), 1);
  EXPECT_NE(out().find("Backup directory is the same of the mailbox."), std::string::npos);
  EXPECT_EQ(store.read("mailbox/mbox0000"), data_bytes(source));
}

TEST_F(BackupTest, AMissingFolderTableRecordIsReportedAndTheBackupStands) {
  // The folder to back up is handed over as a record, so its absence from the table is met when
  // the count is to be set to 0. By then the messages have moved, and the backup is kept.
  store.write("mailbox/mbox.tbl", table_bytes({{"mbox0001", "Other", 0}}));
  EXPECT_EQ(backup("\r"), 1);
  EXPECT_NE(out().find("File Error: Can't open. < "), std::string::npos);
  EXPECT_EQ(store.read("backup/mbox0000"), data_bytes(source));
  EXPECT_EQ(store.read("mailbox/mbox0000"), "");
  EXPECT_EQ(store.read("mailbox/mbox.tbl"), table_bytes({{"mbox0001", "Other", 0}}));
}

// After a backup that failed or stopped, and the next run's recovery: every
// message once, in the source or in the backup, with files in step and
// counts that say so.
// A backup of the three messages of "Projects": appended to the backup's
// "Projects" (a copy), or into a new backup folder beside "Archive" (the
// source's files take the backup's names).
struct BackupCase {
  const char* what;
  const char* keys;
  const char* backup_title;  // of the backup folder holding the old messages
  const char* target;        // the backup folder file that takes the source
  // The backup's table once the messages have moved; before that it holds the one old folder with
  // 5.
  std::vector<TestFolder> table_after;
};

// After the recovery of whatever the run left: each message once in the
// source or the backup, data and index in step, the tables as before or as
// after, no work file.
void expect_each_message_once(SortStore& store, const BackupCase& c,
                              const std::vector<TestMail>& source,
                              const std::vector<TestMail>& old) {
  ASSERT_EQ(recover_interrupted_backup(), 1) << store.console.output;
  EXPECT_FALSE(store.exists("mailbox/run.jnl"));
  const std::string src = store.read("mailbox/mbox0000");
  // A new folder's file may not exist yet. It then counts as empty, and the messages have to be in
  // the source.
  const std::string dst = store.exists(std::string("backup/") + c.target)
                              ? store.read(std::string("backup/") + c.target)
                              : "";
  // When appending this is the target file itself; with a new folder it is a neighbour the backup
  // must not touch.
  const std::string kept = store.read("backup/mbox0004");
  for (const TestMail& m : source)
    EXPECT_EQ(occurrences(src, m.tag) + occurrences(dst, m.tag), 1) << m.tag;
  for (const TestMail& m : old) EXPECT_EQ(occurrences(kept, m.tag), 1) << m.tag;
  EXPECT_TRUE(in_step(src, store.read("mailbox/mbox0000.idx")));
  // A new backup folder is whole or has no files at all.
  const std::string target = std::string("backup/") + c.target;
  // Either file alone is enough to demand the check, so data without its index, or an index
  // without its data, is looked at too.
  if (store.exists(target) || store.exists(target + ".idx")) {
    EXPECT_TRUE(in_step(dst, store.read(target + ".idx")));
  }
  // The empty source decides which tables are right: 0 in the source with the new backup table, or
  // 3 with the old one. A mixture of the two fails.
  const bool moved = src.empty();
  EXPECT_EQ(store.read("mailbox/mbox.tbl"),
            table_bytes({{"mbox0000", "Projects", moved ? 0 : 3}, {"mbox0001", "Other", 0}}));
  EXPECT_EQ(store.read("backup/mbox.tbl"),
            table_bytes(moved ? c.table_after
                              : std::vector<TestFolder>{{"mbox0004", c.backup_title, 5}}));
  EXPECT_TRUE(store.files_with_prefix("mailbox", "bkup_").empty());
  EXPECT_TRUE(store.files_with_prefix("backup", "bkup_").empty());
}

TEST_F(BackupTest, NoMessageIsLostWhereverABackupFailsOrStops) {
  const std::vector<TestMail> old = mails("old", 5);
  const BackupCase cases[] = {
      {"appended", "\ra\r", "Projects", "mbox0004", {{"mbox0004", "Projects", 8}}},
      {"new folder",
       "\r",
       "Archive",
       "mbox0000",
       {{"mbox0004", "Archive", 5}, {"mbox0000", "Projects", 3}}},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each run starts from the same files and without a journal, so step n is the same step as in
    // the counted run.
    const auto setup = [&] {
      store.write_folder("mailbox", "mbox0000", source);
      store.write("mailbox/mbox.tbl",
                  table_bytes({{"mbox0000", "Projects", 3}, {"mbox0001", "Other", 0}}));
      std::filesystem::remove_all(store.path("backup"));
      std::filesystem::create_directory(store.path("backup"));
      store.write_folder("backup", "mbox0004", old);
      store.write("backup/mbox.tbl", table_bytes({{"mbox0004", c.backup_title, 5}}));
      std::filesystem::remove(store.path("mailbox/run.jnl"));
    };
    // The answers are typed where the backup runs, so none is left over
    // for the next run.
    const auto run_backup = [&] {
      store.console.type(c.keys);
      return backup_folder(folder_record("mbox0000", "Projects", 3));
    };
    setup();
    dos::fault::reset();
    ASSERT_EQ(run_backup(), 1);
    // The undisturbed run counts its mutating steps, and the loop below then disturbs it at each
    // of them.
    const uint64_t steps = dos::fault::steps();
    // With a count of zero the loop would test nothing and still pass.
    ASSERT_GT(steps, 10u);
    expect_each_message_once(store, c, source, old);
    for (int mode = 0; mode < 3; ++mode) {
      for (uint64_t n = 1; n <= steps; ++n) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " step " + std::to_string(n));
        setup();
        // The run goes on in a child process, so a stop ends the child and not the test. What it
        // left on the disk is then recovered here, as by the next start of the program.
        const int status = dos::testing::run_in_child(n, mode, run_backup);
        // In mode 2 the child has to end with the exit code of a stop. In the other two the backup
        // returns by itself, with 0 for a failure or 1 when it could still finish.
        EXPECT_TRUE(mode == 2 ? status == dos::fault::kStopExitCode : status == 0 || status == 1)
            << status;
        store.console.take_output();
        expect_each_message_once(store, c, source, old);
        // One bad step usually spoils many; the traces above name the mode and the step of the
        // first.
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(BackupTest, ABackupOnAnotherFileSystemThatFillsMidCopy) {
  struct stat shm, home;
  // The test needs a target on another file system, where files cannot be renamed into place and
  // have to be copied. It is skipped where /dev/shm is missing, not writable or on the store's own
  // device.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(store.root().c_str(), &home) != 0 ||
      shm.st_dev == home.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "/dev/shm is no other writable file system";
  dos::testing::TempDir other;  // under TMPDIR; the backup goes to /dev/shm
  char tmpl[] = "/dev/shm/tamber_test.XXXXXX";
  // mkdtemp writes the chosen name into its argument, which is why the template is an array and
  // not a constant.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(load("", dir), 1);
  // The disk is full from the first write of the copy on.
  store.console.type("\r");
  const int status = dos::testing::run_in_child(
      3, 1, [] { return backup_folder(folder_record("mbox0000", "Projects", 3)); });
  EXPECT_EQ(status, 0);
  // The failed copy leaves the source whole and no partial file in the backup; read_bytes reports
  // the absent file as "<missing>".
  EXPECT_EQ(store.read("mailbox/mbox0000"), data_bytes(source));
  EXPECT_EQ(dos::testing::read_bytes(dir + "/mbox0000"), "<missing>");
  EXPECT_EQ(recover_interrupted_backup(), 1);
  // With room again the same backup goes through.
  store.console.take_output();
  store.console.type("\r");
  EXPECT_EQ(backup_folder(folder_record("mbox0000", "Projects", 3)), 1);
  EXPECT_EQ(dos::testing::read_bytes(dir + "/mbox0000"), data_bytes(source));
  EXPECT_EQ(store.read("mailbox/mbox0000"), "");
  // This directory lies outside the store, so the test removes it itself.
  std::filesystem::remove_all(dir);
}

TEST_F(TamberTest, ProgramExitsZeroOnlyAtEsc) {
  store.write("mailbox/mbox.tbl", table_bytes({{"mbox0000", "Projects", 0}}));
  store.write("rc/tamber.rc", "BackupDir=" + store.path("backup") + "\r\n");
  store.console.type("\x1b");
  // Esc at the list is the normal end and gives 0; the two runs below cannot reach the list and
  // give 1.
  EXPECT_EQ(run_backup_tool(), 0);
  EXPECT_NE(out().find("   Mailbox BackUp utility for Korvan"), std::string::npos);
  std::filesystem::remove(store.path("mailbox/mbox.tbl"));
  EXPECT_EQ(run_backup_tool(), 1);
  EXPECT_NE(out().find("User Folder not found."), std::string::npos);
  // A journal of another tool's run is left to that tool.
  store.write("mailbox/run.jnl",
              "korvan run journal 1\nmode rename\nreplace 0 /x/data.  0\ninto /x/inbox\nend\n");
  EXPECT_EQ(run_backup_tool(), 1);
  EXPECT_NE(out().find("An interrupted sort is pending"), std::string::npos);
}

}  // namespace
}  // namespace korvan::tamber
