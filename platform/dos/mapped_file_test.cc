#include "platform/dos/mapped_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/dos/test_dir.h"

namespace dos {
namespace {

using testing::TempDir;
using testing::write_bytes;

// Whether any process holds a file of `dir` that has lost its name.
bool unnamed_file_held(const std::string& dir) {
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
      if (target.starts_with(dir + "/") && target.ends_with(" (deleted)")) return true;
    }
  }
  return false;
}

TEST(MappedFile, HoldsTheWholeFile) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += char(i % 251);
  write_bytes(dir / "data", bytes);
  write_bytes(dir / "empty", "");
  MappedFile map;
  ASSERT_EQ(map.open(dir / "data"), Status::kOk);
  EXPECT_EQ(map.bytes(), bytes);
  ASSERT_EQ(map.open(dir / "empty"), Status::kOk);
  EXPECT_TRUE(map.bytes().empty());
  EXPECT_EQ(map.open(dir / "none"), Status::kNotFound);
  EXPECT_EQ(map.open(dir.path()), Status::kFailed);
  EXPECT_TRUE(map.bytes().empty());
}

TEST(MappedFile, AFileRenamedOverIsFreedAfterTheCall) {
  TempDir dir;
  write_bytes(dir / "inbox", std::string(300000, 'x'));
  write_bytes(dir / "new", "new");
  MappedFile map;
  ASSERT_EQ(map.open(dir / "inbox"), Status::kOk);
  std::filesystem::rename(dir / "new", dir / "inbox");
  ASSERT_TRUE(unnamed_file_held(dir.path()));
  map.close_in_background();
  EXPECT_TRUE(map.bytes().empty());
  // The process that takes the wait lets go without waiting for ours.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (unnamed_file_held(dir.path()) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(unnamed_file_held(dir.path()));
  EXPECT_EQ(testing::read_bytes(dir / "inbox"), "new");
}

}  // namespace
}  // namespace dos
