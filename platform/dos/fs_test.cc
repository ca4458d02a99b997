/*
 * Checks the file-system functions against real files, directories and symlinks in temporary
 * directories, and the pure helpers against tables of cases. Some expectations come from direct
 * system calls such as stat, statvfs and realpath, so that the code under test is not measured
 * against itself. Two tests change state shared by the whole process, the current directory and
 * the KORVAN_DRIVE_P variable, and put it back or clear it when they finish.
 */
#include "platform/dos/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/path.h"
#include "platform/dos/test_dir.h"

namespace dos {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

TEST(FsTest, SameFileSeesThroughOtherSpellings) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "box"));
  ASSERT_TRUE(make_directory(dir / "other"));
  ASSERT_EQ(::symlink((dir / "box").c_str(), (dir / "alias").c_str()), 0);
  EXPECT_TRUE(same_file(dir / "box", dir / "box/./"));
  EXPECT_TRUE(same_file(dir / "box", dir / "other/../box"));
  // The trailing slash makes the system resolve the link to the directory it points to.
  EXPECT_TRUE(same_file(dir / "box/", dir / "alias/"));
  EXPECT_FALSE(same_file(dir / "box", dir / "other"));
  // Nothing is the same as a file that does not exist, not even itself.
  EXPECT_FALSE(same_file(dir / "gone", dir / "gone"));
}

TEST(FsTest, FileInfoAndExistence) {
  TempDir dir;
  write_bytes(dir / "f", "12345");
  const FileInfo f = file_info(dir / "f");
  EXPECT_EQ(f.status, Status::kOk);
  EXPECT_EQ(f.size, 5u);
  EXPECT_TRUE(f.is_regular);
  EXPECT_FALSE(f.is_directory);
  EXPECT_TRUE(is_writable(dir / "f"));
  EXPECT_EQ(file_size64(dir / "f"), 5u);

  const FileInfo d = file_info(dir.path());
  EXPECT_EQ(d.status, Status::kOk);
  EXPECT_TRUE(d.is_directory);
  EXPECT_FALSE(d.is_regular);
  EXPECT_TRUE(is_directory(dir.path()));
  EXPECT_FALSE(is_directory(dir / "f"));

  EXPECT_EQ(file_info(dir / "missing").status, Status::kNotFound);
  // The parent here is a regular file, so stat fails with ENOTDIR instead of ENOENT; both must
  // come out as kNotFound.
  EXPECT_EQ(file_info(dir / "f/under_a_file").status, Status::kNotFound);
  EXPECT_EQ(file_size64(dir / "missing"), 0u);

  // A dangling symlink has a name but no file behind it.
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "link").c_str()), 0);
  EXPECT_TRUE(name_exists(dir / "link"));
  EXPECT_EQ(file_info(dir / "link").status, Status::kNotFound);
  EXPECT_TRUE(name_exists(dir / "f"));
  EXPECT_FALSE(name_exists(dir / "missing"));

  ASSERT_TRUE(make_directory(dir / "sub"));
  EXPECT_TRUE(is_directory(dir / "sub"));
  // The directory is already there, and make_directory reports that as a failure.
  EXPECT_FALSE(make_directory(dir / "sub"));
  ASSERT_TRUE(set_permissions(dir / "f", 0444));
  struct stat st;
  // The mode is read with a direct stat call, independent of file_info.
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  if (geteuid() != 0) {  // root may write anyway
    EXPECT_FALSE(is_writable(dir / "f"));
  }
}

TEST(FsTest, ChangeDirectory) {
  TempDir dir;
  // The current directory belongs to the whole process, so it is remembered here and restored near
  // the end.
  const std::string before = current_directory();
  ASSERT_FALSE(before.empty());
  // The temporary directory may itself be reached through a symlink, while the system reports the
  // current directory with links resolved. realpath gives the form to compare with, in a buffer
  // that has to be freed.
  char* real = realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string expected = real;
  free(real);
  ASSERT_TRUE(change_directory(dir.path()));
  EXPECT_EQ(current_directory(), expected);
  // A relative name lands in the new current directory. The last line of the test reads the file
  // back through its full path, which proves where it went.
  write_bytes("here", "x");
  EXPECT_FALSE(change_directory("here"));  // a file
  EXPECT_FALSE(change_directory("missing"));
  // Neither failed change may have moved the process.
  EXPECT_EQ(current_directory(), expected);
  EXPECT_TRUE(change_directory(before));
  EXPECT_EQ(read_bytes(dir / "here"), "x");
}

TEST(FsTest, MtimeKeepsNanoseconds) {
  const struct {
    timespec a, b;
    bool later;
  } cases[] = {
      {{100, 2}, {100, 1}, true},         {{100, 1}, {100, 1}, false},
      {{100, 1}, {100, 2}, false},        {{101, 0}, {100, 999999999}, true},
      {{99, 999999999}, {100, 0}, false},
  };
  for (const auto& c : cases) {
    // The pairs cover a tie, a difference in nanoseconds alone, and seconds outweighing
    // nanoseconds in both directions.
    EXPECT_EQ(mtime_later(c.a, c.b), c.later) << c.a.tv_sec << "." << c.a.tv_nsec;
  }

  TempDir dir;
  write_bytes(dir / "f", "");
  // The nonzero nanosecond part would be lost if either the setter or file_info worked in whole
  // seconds.
  const timespec t{1700000000, 123456789};
  ASSERT_TRUE(set_mtime(dir / "f", t));
  const timespec got = file_info(dir / "f").mtime;
  EXPECT_EQ(got.tv_sec, t.tv_sec);
  EXPECT_EQ(got.tv_nsec, t.tv_nsec);
  EXPECT_FALSE(set_mtime(dir / "missing", t));
}

TEST(FsTest, FreeSpaceOfPathsAndDrives) {
  TempDir dir;
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
  const uint64_t expected = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  // Free space may change between the two queries; a tolerance of 64 MiB
  // still tells a real answer from a wrapped or a wrong file system's.
  auto near = [&](uint64_t v) {
    // The tolerance is added on both sides and never subtracted: expected minus 64 MiB would wrap
    // around in unsigned arithmetic on a nearly full disk.
    return v + (64u << 20) >= expected && v <= expected + (64u << 20);
  };

  const FreeSpace here = free_space(dir.path());
  EXPECT_EQ(here.status, Status::kOk);
  EXPECT_TRUE(near(here.bytes)) << here.bytes << " vs " << expected;
  // A file that is yet to be created counts on its nearest existing directory.
  const FreeSpace deep = free_space(dir / "not/yet/there.tmp");
  EXPECT_EQ(deep.status, Status::kOk);
  EXPECT_TRUE(near(deep.bytes));
  // Unlike the free space, the block size doesn't change between the queries, so it is compared
  // exactly.
  EXPECT_EQ(deep.allocation_unit, vfs.f_frsize);

  setenv("KORVAN_DRIVE_P", dir.path().c_str(), 1);
  // There is no "mailbox" below the mapped directory, so the answer comes from the drive's root,
  // the highest point the walk may reach.
  const FreeSpace drive = free_space("P:\\mailbox\\tmp_mbox.000");
  EXPECT_EQ(drive.status, Status::kOk);
  EXPECT_TRUE(near(drive.bytes));
  unsetenv("KORVAN_DRIVE_P");
  // With the variable removed the letter no longer resolves, and the two figures keep their zero
  // defaults.
  const FreeSpace unmapped = free_space("P:\\mailbox");
  EXPECT_EQ(unmapped.status, Status::kNotFound);
  EXPECT_EQ(unmapped.bytes, 0u);
  EXPECT_EQ(unmapped.allocation_unit, 0u);
  // The letter is mapped again, but to a directory that doesn't exist. The result must be
  // kNotFound and not the free space of the parent, which does exist.
  setenv("KORVAN_DRIVE_P", (dir / "gone").c_str(), 1);
  EXPECT_EQ(free_space("P:\\x").status, Status::kNotFound);
  unsetenv("KORVAN_DRIVE_P");
}

TEST(FsTest, Saturate32) {
  EXPECT_EQ(saturate32(0), 0u);
  // The largest value and the one below it pass through unchanged; only larger ones are clamped.
  EXPECT_EQ(saturate32(0xFFFFFFFEu), 0xFFFFFFFEu);
  EXPECT_EQ(saturate32(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(saturate32(0x100000064ull), 0xFFFFFFFFu);  // 4 GiB + 100 must not read as 100
}

TEST(FsTest, WildcardMatch) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"mbox????", "mbox0001", true},
      {"mbox????", "MBOX0001", true},
      {"MBOX????", "mbox0001", true},
      {"mbox????", "mbox001", false},
      {"mbox????", "mbox00001", false},
      {"mbox????", "mbox.tbl", false},  // '?' never takes the dot
      {"mbox????", "mbox0001.idx", false},
      {"mbox????.idx", "mbox0001.idx", true},
      {"mbox????.idx", "MBOX0001.IDX", true},
      {"mbox????.idx", "mbox0001.idxx", false},
      {"*.idx", "mbox0001.idx", true},
      {"*.idx", "mbox0001", false},
      {"*", "anything.at.all", true},
      {"*", "", true},
      {"*.*", "noext", true},
      {"*.*", "a.b", true},
      {"temp.*", "temp", true},
      {"temp.*", "temp.001", true},
      {"temp.*", "tempo", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?", "", false},
      {"", "", true},
      {"", "a", false},
      {"\x95\\?", "\x95\\a", true},  // 0x95 0x5C: the trail byte is a backslash
      {"?x", "\x95\\x", true},       // a double-byte character is one '?'
      {"??x", "\x95\\x", false},
      {"\x82\x61", "\x82\x41", false},  // trail bytes are not folded
  };
  for (const auto& c : cases) {
    // The pattern and name are printed on failure, since the loop runs all cases from the same
    // line.
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

TEST(FsTest, FindFilesSortedWithoutDotEntries) {
  TempDir dir;
  for (const char* name : {"mbox0002", "MBOX0001", "mbox.tbl", "mbox0001.idx", "inbox"}) {
    write_bytes(dir / name, "");
  }
  // A directory is listed just like a file when its name matches.
  ASSERT_EQ(::mkdir((dir / "mbox0003").c_str(), 0755), 0);
  EXPECT_EQ(find_files(dir.path(), "mbox????"),
            (std::vector<std::string>{"MBOX0001", "mbox0002", "mbox0003"}));
  EXPECT_EQ(find_files(dir.path(), "*.idx"), (std::vector<std::string>{"mbox0001.idx"}));
  // Five files and one directory; "." and ".." would have made it eight.
  EXPECT_EQ(find_files(dir.path(), "*").size(), 6u);
  EXPECT_TRUE(find_files(dir / "missing", "*").empty());
}

// Names are internal Shift_JIS; on disk they are the host's UTF-8.
TEST(FsTest, NamesAreConvertedAtTheHostBoundary) {
  TempDir dir;
  const std::string sjis_name = "\x93\xfa\x96\x7b\x8c\xea.txt";
  const std::string utf8_name = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt";
  // Text mode writes the line end as a carriage return and a line feed, which is why two
  // characters written give three bytes on disk.
  File f = File::open_write(dir / sjis_name, Mode::kText);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f.write("x\n"));
  EXPECT_TRUE(f.close());
  // Reading by the UTF-8 name shows what the file is really called on disk, which a round trip
  // through the Shift_JIS name alone would not reveal.
  EXPECT_EQ(read_bytes(dir / utf8_name), "x\r\n");
  EXPECT_EQ(file_size64(dir / sjis_name), 3u);
  // The listing has to convert the name back, or the result would hold the UTF-8 bytes.
  EXPECT_EQ(find_files(dir.path(), "*.txt"), (std::vector<std::string>{sjis_name}));
  EXPECT_TRUE(rename_file(dir / sjis_name, dir / "plain"));
  EXPECT_EQ(read_bytes(dir / "plain"), "x\r\n");
}

// A draft in a shared directory is taken only when it is this user's own
// plain file: a symlink to one (or a directory) never counts.
TEST(FsTest, OwnRegularFileIsNotASymlinkOrDirectory) {
  TempDir dir;
  write_bytes(dir / "draft.000", "x");
  ASSERT_EQ(::symlink((dir / "draft.000").c_str(), (dir / "draft.001").c_str()), 0);
  EXPECT_TRUE(is_own_regular_file(dir / "draft.000"));
  // The link's target is the very file accepted just above, so only the refusal to follow links
  // can make this false.
  EXPECT_FALSE(is_own_regular_file(dir / "draft.001"));
  EXPECT_FALSE(is_own_regular_file(dir.path()));
  EXPECT_FALSE(is_own_regular_file(dir / "missing"));
}

}  // namespace
}  // namespace dos
