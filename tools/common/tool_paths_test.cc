/*
 * Runs the path functions against real files in a temporary directory, real environment variables
 * and a fake console that captures the messages. The functions share g_tool_paths, so the fixture
 * resets it and both variables around each test. Only the first two tests go through the resolver;
 * the naming tests assign work_dir or folder_dir directly, with the final separator that plain
 * appending needs.
 */
#include "tools/common/tool_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "client/store/records.h"
#include "client/test_support/store_builder.h"
#include "platform/console/console.h"
#include "platform/dos/test_dir.h"

namespace korvan::tools {
namespace {

using dos::testing::read_bytes;
using dos::testing::write_bytes;

class ToolPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console::set_backend(&fake_);
    // Values inherited from the shell that starts the tests would otherwise decide the results.
    unsetenv("KORVAN");
    unsetenv("MBOX");
    g_tool_paths = ToolPaths{};
  }
  void TearDown() override {
    // The console holds a pointer to fake_, a member of this fixture, so it must let go before the
    // fixture is destroyed.
    console::set_backend(nullptr);
    unsetenv("KORVAN");
    unsetenv("MBOX");
    g_tool_paths = ToolPaths{};
  }
  // nullopt removes the variable while "" sets it to nothing; the resolver is tested with both
  // states.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  console::FakeConsole fake_;
  dos::testing::TempDir dir_;
};

TEST_F(ToolPathsTest, HomeAndFolderPrefixes) {
  const std::string d = dir_.path();
  ASSERT_EQ(mkdir((d + "/folders").c_str(), 0755), 0);
  write_bytes(d + "/mbox-file", "");
  const std::string long_dir = "/" + std::string(127, 'k');  // 128 bytes
  struct Case {
    const char* name;
    std::optional<std::string> korvan, mbox;
    std::string home, folder;
  };
  // The rows run one after another without a reset, so they also show that nothing carries over:
  // "empty MBOX" must return to mailbox/ although the row before it set folders/. The home
  // directories "/ab" and long_dir are never created, since KORVAN is not checked for existence.
  const Case cases[] = {
      {"no final slash", d, std::nullopt, d + "/", d + "/mailbox/"},
      {"final slash", d + "/", std::nullopt, d + "/", d + "/mailbox/"},
      {"backslashes and blanks", "  " + d + "\\ab\\\r\n", std::nullopt, d + "/ab/",
       d + "/ab/mailbox/"},
      {"blank value is the root", "   ", std::nullopt, "/", "/mailbox/"},
      {"128 bytes taken", long_dir, std::nullopt, long_dir + "/", long_dir + "/mailbox/"},
      {"folder directory", d, " " + d + "/folders", d + "/", d + "/folders/"},
      {"empty MBOX", d, "", d + "/", d + "/mailbox/"},
      {"blank MBOX", d, " \t ", d + "/", d + "/mailbox/"},
      {"MBOX naming a file", d, d + "/mbox-file", d + "/", d + "/mailbox/"},
      {"MBOX missing", d, d + "/none", d + "/", d + "/mailbox/"},
  };
  for (const Case& c : cases) {
    set("KORVAN", c.korvan);
    set("MBOX", c.mbox);
    EXPECT_EQ(resolve_home_and_folder_dirs(), 1) << c.name;
    EXPECT_EQ(g_tool_paths.home_dir, c.home) << c.name;
    EXPECT_EQ(g_tool_paths.folder_dir, c.folder) << c.name;
    // Falling back from an unusable MBOX is silent; only a missing home is reported.
    EXPECT_EQ(fake_.take_output(), "") << c.name;
  }
}

TEST_F(ToolPathsTest, HomeRequired) {
  // The last value is 129 bytes, one more than is taken. MBOX names a real directory throughout,
  // so the refusal comes from KORVAN alone.
  const std::optional<std::string> refused[] = {std::nullopt, "", "/" + std::string(128, 'k')};
  for (const auto& korvan : refused) {
    set("KORVAN", korvan);
    set("MBOX", dir_.path());
    EXPECT_EQ(resolve_home_and_folder_dirs(), 0) << korvan.value_or("<unset>");
    EXPECT_EQ(fake_.take_output(), " Korvan directory path [KORVAN=] required.\r\n");
    EXPECT_EQ(g_tool_paths.home_dir, "");
  }
}

TEST_F(ToolPathsTest, FileSize) {
  write_bytes(dir_ / "five", "12345");
  EXPECT_EQ(stat_file_size(dir_ / "five"), 5u);
  EXPECT_EQ(stat_file_size(dir_ / "missing"), 0u);
  // A directory exists but is not a regular file, so whatever size the system reports for it is
  // ignored.
  EXPECT_EQ(stat_file_size(dir_.path()), 0u);
}

TEST_F(ToolPathsTest, WorkFileNamesArePaddedWithBlanks) {
  g_tool_paths.work_dir = dir_.path() + "/";
  std::string path;
  // The call only finds a name and creates nothing, so the test writes the file itself to make the
  // next call move on.
  ASSERT_EQ(make_work_file_name(&path, "data"), 1);
  EXPECT_EQ(path, dir_ / "data.  0");
  write_bytes(dir_ / "data.  0", "");
  // A dangling symlink counts as taken.
  ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), (dir_ / "data.  1").c_str()), 0);
  ASSERT_EQ(make_work_file_name(&path, "data"), 1);
  EXPECT_EQ(path, dir_ / "data.  2");

  // Takes 0 to 41 under their padded names: two blanks before one digit, one blank before two. The
  // first free number is then 42, which shows that the padding shrinks as the number grows.
  for (int n = 0; n < 42; ++n) {
    write_bytes(dir_ / ("index." + std::string(n < 10 ? "  " : " ") + std::to_string(n)), "");
  }
  ASSERT_EQ(make_work_file_name(&path, "index"), 1);
  EXPECT_EQ(path, dir_ / "index. 42");
}

TEST_F(ToolPathsTest, AllWorkNamesTaken) {
  g_tool_paths.work_dir = dir_.path() + "/";
  for (int n = 0; n < kWorkNameCount; ++n) {
    char name[16];
    // "%3d" gives the same blank padding, and 999 fills all three places, so this loop uses up
    // every candidate.
    std::snprintf(name, sizeof name, "data.%3d", n);
    write_bytes(dir_ / name, "");
  }
  std::string path;
  EXPECT_EQ(make_work_file_name(&path, "data"), 0);
  EXPECT_FALSE(create_work_file(&path, "data", dos::Mode::kBinary).ok());
}

TEST_F(ToolPathsTest, WorkFileCreatedExclusivelyPastASymlink) {
  g_tool_paths.work_dir = dir_.path() + "/";
  write_bytes(dir_ / "target", "keep");
  ASSERT_EQ(symlink((dir_ / "target").c_str(), (dir_ / "data.  0").c_str()), 0);
  std::string path;
  // Number 0 is taken by a link to an existing file. Opening through it would overwrite "keep", so
  // the file must be created as number 1.
  dos::File file = create_work_file(&path, "data", dos::Mode::kText);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(path, dir_ / "data.  1");
  ASSERT_TRUE(file.write("x\n"));
  ASSERT_TRUE(file.close());
  // Text mode writes the line feed as CR LF, which shows that the mode passed in reaches the file.
  EXPECT_EQ(read_bytes(path), "x\r\n");
  EXPECT_EQ(read_bytes(dir_ / "target"), "keep");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A usual umask such as 022 clears no bit of 0600, so the mode can be compared exactly.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ToolPathsTest, NextFreeFolderName) {
  g_tool_paths.folder_dir = dir_.path() + "/";
  const std::string table_path = dir_ / "mbox.tbl";
  auto write_table = [&](std::initializer_list<const char*> names) {
    std::vector<store::FolderRecord> records;
    for (const char* name : names) {
      records.push_back(testing::folder_record(name, "title of " + std::string(name)));
    }
    write_bytes(table_path, testing::table_bytes(records));
  };
  std::string name;

  // A table without records is still a readable file, unlike the missing table tried further down.
  write_table({});
  dos::File empty = dos::File::open_read(table_path, dos::Mode::kBinary);
  ASSERT_EQ(next_free_folder_file_name(&name, empty), 1);
  EXPECT_EQ(name, "mbox0000");

  // Number 0 is taken by an exact match and number 2 by one that differs in case, which leaves 1
  // as the first gap.
  write_table({"mbox0000", "MBOX0002"});
  dos::File table = dos::File::open_read(table_path, dos::Mode::kBinary);
  // The table is read from its start wherever the caller left it.
  uint8_t skipped[store::kFolderRecordSize];
  // This moves past the record of mbox0000. A search that went on from here would miss it and
  // wrongly offer mbox0000.
  ASSERT_EQ(table.read(skipped, sizeof skipped), sizeof skipped);
  ASSERT_EQ(next_free_folder_file_name(&name, table), 1);
  EXPECT_EQ(name, "mbox0001");

  // Files left without a record are not taken over.
  write_bytes(dir_ / "mbox0001.idx", "");
  // Now 0 and 2 are taken by the table, 1 by an index file alone and 3 by a data file alone, so 4
  // is next.
  write_bytes(dir_ / "mbox0003", "");
  ASSERT_EQ(next_free_folder_file_name(&name, table), 1);
  EXPECT_EQ(name, "mbox0004");

  // Another directory's store: its own table and files count, not
  // folder_dir's; without a table only the files there do.
  dos::testing::TempDir other;
  const std::string prefix = other.path() + "/";
  ASSERT_EQ(next_free_folder_file_name_in_dir(&name, prefix), 1);
  EXPECT_EQ(name, "mbox0000");
  // A file name in capitals also blocks its number, as a record in capitals does.
  write_bytes(other / "MBOX0000", "");
  ASSERT_EQ(next_free_folder_file_name_in_dir(&name, prefix), 1);
  EXPECT_EQ(name, "mbox0001");
  // The moved table names 0 and 2, so the answer stays 1.
  std::rename(table_path.c_str(), (other / "mbox.tbl").c_str());
  ASSERT_EQ(next_free_folder_file_name_in_dir(&name, prefix), 1);
  EXPECT_EQ(name, "mbox0001");
  // With 1 taken by this file and 2 by the table, 3 is next. The mbox0003 in the first directory
  // does not count here.
  write_bytes(other / "mbox0001", "");
  ASSERT_EQ(next_free_folder_file_name_in_dir(&name, prefix), 1);
  EXPECT_EQ(name, "mbox0003");
}

}  // namespace
}  // namespace korvan::tools
