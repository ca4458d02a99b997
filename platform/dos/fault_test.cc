#include "platform/dos/fault.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/file.h"
#include "platform/dos/test_dir.h"

namespace dos {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override { fault::reset(); }
  void TearDown() override { fault::reset(); }
};

std::vector<int> run_steps(int n, bool freeing = false) {
  std::vector<int> r;
  r.reserve(size_t(n));
  for (int i = 0; i < n; ++i) r.push_back(freeing ? fault::step_freeing() : fault::step());
  return r;
}

TEST_F(FaultTest, ArmedStepFailsOnceOrFromThereOn) {
  EXPECT_EQ(run_steps(3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(fault::steps(), 3u);

  fault::arm(2, fault::Action::kFail);
  EXPECT_EQ(fault::steps(), 0u);
  EXPECT_EQ(run_steps(4), (std::vector<int>{0, ENOSPC, 0, 0}));

  fault::arm_sticky(2);
  EXPECT_EQ(run_steps(4), (std::vector<int>{0, ENOSPC, ENOSPC, ENOSPC}));
  // A full disk still lets a file shrink.
  EXPECT_EQ(run_steps(2, true), (std::vector<int>{0, 0}));
  EXPECT_EQ(fault::steps(), 6u);

  fault::arm_sticky(1);
  EXPECT_EQ(run_steps(1, true), (std::vector<int>{ENOSPC}));  // the armed step itself

  fault::disarm();
  EXPECT_EQ(run_steps(2), (std::vector<int>{0, 0}));
}

// Runs `op` in a child that stops at step `k`; returns the child's exit status.
int run_stopped_at(uint64_t k, const std::function<void()>& op) {
  const pid_t pid = fork();
  if (pid == 0) {
    fault::arm(k, fault::Action::kStop);
    op();
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(FaultTest, StopEndsTheProcessAtTheStep) {
  TempDir dir;
  const std::string path = dir / "f";
  // Steps: open, write, close. Stopped at the write, nothing reached the disk.
  auto op = [&] {
    File f = File::open_write(path, Mode::kBinary);
    f.write("abc");
    f.close();
  };
  EXPECT_EQ(run_stopped_at(2, op), fault::kStopExitCode);
  EXPECT_EQ(read_bytes(path), "");
  EXPECT_EQ(run_stopped_at(3, op), fault::kStopExitCode);
  EXPECT_EQ(read_bytes(path), "abc");
  EXPECT_EQ(run_stopped_at(4, op), 0);
}

// The whole rewrite of a settings file: a numbered work file beside the
// target, written, closed and renamed over it. Killed at any step, the
// target holds the complete old or the complete new content.
TEST_F(FaultTest, ReplaceKilledAtEveryStepKeepsOldOrNew) {
  TempDir dir;
  const std::string target = dir / "korvan.ini";
  const std::string old_content(1000, 'o');
  std::string new_content;
  while (new_content.size() < size_t{200} * 1024) new_content += "new settings line\n";
  std::string new_disk;
  for (char c : new_content) c == '\n' ? new_disk += "\r\n" : new_disk += c;

  auto op = [&] {
    std::string work;
    File f = create_numbered(dir / "korvan", &work, Mode::kText);
    if (!f.ok() || !f.write(new_content) || !f.close() || !replace_file(work, target)) _exit(1);
  };
  write_bytes(target, old_content);
  fault::reset();
  op();
  const uint64_t steps = fault::steps();
  ASSERT_GE(steps, 7u);  // create, >= 3 writes, close, fsync, rename, directory fsync
  EXPECT_EQ(read_bytes(target), new_disk);

  bool saw_old = false, saw_new = false;
  for (uint64_t k = 1; k <= steps + 1; ++k) {
    SCOPED_TRACE(k);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec)) {
      std::filesystem::remove(e.path(), ec);
    }
    write_bytes(target, old_content);
    EXPECT_EQ(run_stopped_at(k, op), k <= steps ? fault::kStopExitCode : 0);
    const std::string now = read_bytes(target);
    EXPECT_TRUE(now == old_content || now == new_disk) << "size " << now.size();
    saw_old |= now == old_content;
    saw_new |= now == new_disk;
  }
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}

}  // namespace
}  // namespace dos
