// The built moraine program on an older mailbox of 10,000 messages that the
// test script writes, killed at random moments: the old files stay byte for
// byte, and after the next run the output is whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/test_dir.h"
#include "tests/piped_child.h"
#include "tools/quillan/sort_store_builder.h"

namespace korvan::moraine {
namespace {

using dos::testing::read_bytes;

pid_t spawn_moraine(const std::string& dir, const std::string& input) {
  return korvan::testing::spawn_with_input({KORVAN_MORAINE}, {}, dir, input);
}

using korvan::testing::wait_status;

// Every file of a directory and its bytes.
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path().filename().string()] = read_bytes(e.path().string());
  }
  return out;
}

TEST(MoraineProgram, KilledAtRandomMomentsTheOutputIsWholeAfterTheNextRun) {
  dos::testing::TempDir root;
  const std::string old = root / "old";
  const std::string script = std::string(KORVAN_SOURCE) + "/tools/moraine/make_old_mailbox.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + old +
                         " --inbox 2000 --mails 10000 --folders 20 --body-lines 2")
                            .c_str()),
            0);
  const std::map<std::string, std::string> old_files = files_of(old);
  ASSERT_EQ(old_files.size(), 4u);
  const std::string work = root / "work";
  const auto setup = [&] {
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work + "/mailbox");
    for (const auto& [name, bytes] : old_files)
      dos::testing::write_bytes((std::filesystem::path(work) / name).string(), bytes);
  };
  setup();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_status(spawn_moraine(work, "")), 0);
  const auto full =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  const std::map<std::string, std::string> expected = files_of(work + "/mailbox");
  ASSERT_EQ(expected.size(), 2u + 1u + 2u * 20u);

  unsigned seed = 0;
  const std::vector<int64_t> delays = quillan::testing::kill_delays(20, full.count(), &seed);
  for (int trial = 0; trial < 20; ++trial) {
    const int64_t delay = delays[size_t(trial)];
    SCOPED_TRACE("KORVAN_KILL_SEED=" + std::to_string(seed) + " trial " + std::to_string(trial) +
                 " kill after " + std::to_string(delay) + " us of " + std::to_string(full.count()));
    setup();
    const int killed = korvan::testing::kill_after(spawn_moraine(work, ""), delay);
    for (const auto& [name, bytes] : old_files)
      ASSERT_EQ(read_bytes((std::filesystem::path(work) / name).string()), bytes);
    // The next run undoes the part that stopped and converts it; a part
    // already whole is refused (exit 1) and stays as it is.
    const int next = wait_status(spawn_moraine(work, ""));
    if (killed == 0) {
      EXPECT_EQ(next, 1);  // the killed run had finished: both refused
    } else {
      EXPECT_TRUE(next == 0 || next == 1) << next;
    }
    EXPECT_EQ(files_of(work + "/mailbox"), expected);
    for (const auto& [name, bytes] : old_files)
      ASSERT_EQ(read_bytes((std::filesystem::path(work) / name).string()), bytes);
  }
}

}  // namespace
}  // namespace korvan::moraine
