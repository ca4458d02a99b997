/*
 * Checks that close() gives up the last hold on a file whose name was taken by a rename, judging
 * by the process's own descriptor links.
 */
#include "platform/dos/mapped_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/dos/test_dir.h"

namespace dos {
namespace {

using testing::TempDir;
using testing::write_bytes;

// Whether this process holds a file of `dir` that has lost its name.
bool unnamed_file_held(const std::string& dir) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    // On Linux the link text of an open file without a name ends in " (deleted)".
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    if (target.starts_with(dir + "/") && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

TEST(MappedFile, AFileRenamedOverIsFreedByTheClose) {
  TempDir dir;
  write_bytes(dir / "inbox", std::string(300000, 'x'));
  write_bytes(dir / "new", "new");
  MappedFile map;
  ASSERT_EQ(map.open(dir / "inbox"), Status::kOk);
  std::filesystem::rename(dir / "new", dir / "inbox");
  // Shows that the old file is still held before the close; without this, the later check could
  // pass for nothing.
  ASSERT_TRUE(unnamed_file_held(dir.path()));
  map.close();
  EXPECT_TRUE(map.bytes().empty());
  EXPECT_FALSE(unnamed_file_held(dir.path()));
  EXPECT_EQ(testing::read_bytes(dir / "inbox"), "new");
}

}  // namespace
}  // namespace dos
