/*
 * Checks the drive numbers on plain strings, then the space queries against a temporary directory,
 * drive Q unmapped and mapped, and a probe. The fixture captures console output, so the space
 * tests also check what was printed, or that nothing was.
 */
#include "tools/common/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <string>

#include "platform/console/console.h"
#include "platform/dos/test_dir.h"

namespace korvan::tools {
namespace {

TEST(DriveNumber, LetterAtTheStartOnly) {
  struct Case {
    const char* path;
    int number;
  };
  const Case cases[] = {
      {"c:/korvan/", 3},
      {"C:", 3},
      {"a:x", 1},
      {"Z:/", 26},
      {"/tmp/x", 0},
      {"", 0},
      // A colon further in is part of a Linux name, not a drive.
      {"/srv/a:b", 0},
      {"1:", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_number(c.path), c.number) << c.path;
  EXPECT_EQ(same_drive("c:/a", "C:/b"), 1);
  EXPECT_EQ(same_drive("c:/a", "/a"), 0);
  // Both numbers are 0, which counts as the same drive even if the directories are on different
  // file systems.
  EXPECT_EQ(same_drive("/home/a", "/tmp/b"), 1);
}

class FreeSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console::set_backend(&fake_);
    // Q must start unmapped whatever the environment holds, or the invalid-drive test could find a
    // drive.
    unsetenv("KORVAN_DRIVE_Q");
  }
  void TearDown() override {
    // The backend points at the member fake_, so it is detached before the fixture is destroyed.
    console::set_backend(nullptr);
    unsetenv("KORVAN_DRIVE_Q");
  }
  console::FakeConsole fake_;
  dos::testing::TempDir dir_;
};

TEST_F(FreeSpaceTest, ExistingDirectoryAndFileToBe) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir_.path().c_str(), &vfs), 0);
  // A name that does not exist yet is on its directory's file system.
  const std::string path = dir_ / "sub/none/data.  0";
  // Free space can change while the test runs, so only the allocation unit is compared exactly.
  EXPECT_GT(free_bytes_on_drive(path), 0u);
  EXPECT_EQ(cluster_bytes(path), vfs.f_frsize);
  EXPECT_EQ(fake_.take_output(), "");
}

TEST_F(FreeSpaceTest, InvalidDriveReportedByFreeBytesOnly) {
  EXPECT_EQ(free_bytes_on_drive("q:/mailbox/"), 0u);
  EXPECT_EQ(fake_.take_output(), "Drive Q: is invalid.\r\n");
  EXPECT_EQ(cluster_bytes("q:/mailbox/"), 0u);
  EXPECT_EQ(fake_.take_output(), "");
}

TEST_F(FreeSpaceTest, MappedDrive) {
  setenv("KORVAN_DRIVE_Q", dir_.path().c_str(), 1);
  EXPECT_GT(free_bytes_on_drive("q:/mailbox/inbox"), 0u);
  EXPECT_GT(cluster_bytes("Q:mailbox"), 0u);
  EXPECT_EQ(fake_.take_output(), "");
}

TEST_F(FreeSpaceTest, AProbeStandsInForTheFileSystemUntilRemoved) {
  // 0x123456789 needs 33 bits; plain truncation would give 0x23456789, so the expected 0xFFFFFFFF
  // proves the saturation.
  set_free_space_probe([](const std::string& path) {
    if (path.starts_with("q:")) return dos::FreeSpace{dos::Status::kNotFound, 0, 0};
    return dos::FreeSpace{dos::Status::kOk, 0x123456789ull, 512};
  });
  // Saturated into 32 bits as the file system's answer would be.
  EXPECT_EQ(free_bytes_on_drive(dir_.path()), 0xFFFFFFFFu);
  EXPECT_EQ(cluster_bytes(dir_.path()), 512u);
  EXPECT_EQ(free_bytes_on_drive("q:/x"), 0u);
  EXPECT_EQ(fake_.take_output(), "Drive Q: is invalid.\r\n");
  // The probe outlives the test unless removed; the EXPECT checks above carry on after a failure,
  // so this reset is still reached.
  set_free_space_probe({});
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir_.path().c_str(), &vfs), 0);
  EXPECT_EQ(cluster_bytes(dir_.path()), vfs.f_frsize);
}

}  // namespace
}  // namespace korvan::tools
