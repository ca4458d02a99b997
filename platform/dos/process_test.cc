#include "platform/dos/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dos {
namespace {

TEST(ProcessTest, ExitStatusAndMissingProgram) {
  const struct {
    std::vector<std::string> argv;
    bool started;
    int status;
  } cases[] = {
      {{"true"}, true, 0},
      {{"false"}, true, 1},
      {{"sh", "-c", "exit 7"}, true, 7},
      {{"sh", "-c", "kill -TERM $$"}, true, 128 + SIGTERM},
      {{"korvan-no-such-program"}, false, 0},
      {{"false.exe"}, true, 1},  // a DOS program name finds the installed one
      {{"FALSE.EXE"}, false, 0},
      {{"korvan-no-such-program.exe"}, false, 0},
      {{}, false, 0},
  };
  for (const auto& c : cases) {
    const SpawnResult r = spawn_and_wait(c.argv);
    const std::string name = c.argv.empty() ? "<empty>" : c.argv.back();
    EXPECT_EQ(r.started, c.started) << name;
    if (r.started) {
      EXPECT_EQ(r.exit_status, c.status) << name;
    }
  }
}

// Each word reaches the child as one argument in the host encoding, with no
// shell between: the blank and the ';' stay inside the word.
// A command name is looked for in the absolute PATH directories only: an
// empty or relative entry (the current directory) is never searched.
TEST(ProcessTest, RelativePathEntriesAreNeverSearched) {
  char pattern[] = "/tmp/korvan-path-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string program = dir + "/korvan-planted";
  {
    FILE* f = std::fopen(program.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#!/bin/sh\nexit 0\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  char saved_cwd[4096];
  ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
  const char* old_path = getenv("PATH");
  const std::string saved_path = old_path != nullptr ? old_path : "";
  ASSERT_EQ(chdir(dir.c_str()), 0);
  for (const char* path : {".", "", ":/usr/bin", "korvan-path-rel:/bin"}) {
    setenv("PATH", path, 1);
    EXPECT_FALSE(spawn_and_wait({"korvan-planted"}).started) << "PATH=" << path;
  }
  setenv("PATH", dir.c_str(), 1);
  EXPECT_TRUE(spawn_and_wait({"korvan-planted"}).started);

  // A companion program: on PATH first, else beside the running program
  // (this test binary stands in for one installed beside itself); the
  // current directory is never looked at.
  EXPECT_EQ(find_companion_program("korvan-planted"), program);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string self_path(self, size_t(n));
  const std::string self_name = self_path.substr(self_path.rfind('/') + 1);
  EXPECT_EQ(find_companion_program(self_name), self_path);
  setenv("PATH", "/usr/bin", 1);
  EXPECT_EQ(find_companion_program("korvan-planted"), "");
  EXPECT_EQ(find_companion_program("korvan-no-such-program"), "");
  EXPECT_EQ(find_companion_program("../bin/sh"), "");
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_EQ(chdir(saved_cwd), 0);
  std::remove(program.c_str());
  rmdir(dir.c_str());
}

TEST(ProcessTest, WordsAreConvertedAndNotReparsed) {
  const std::string sjis = "\x93\xfa\x96\x7b \x8c\xea; exit 3";
  const std::string utf8 = "\xe6\x97\xa5\xe6\x9c\xac \xe8\xaa\x9e; exit 3";
  setenv("KORVAN_EXPECTED_WORD", utf8.c_str(), 1);
  const SpawnResult r = spawn_and_wait(
      {"sh", "-c", "[ \"$1\" = \"$KORVAN_EXPECTED_WORD\" ] && [ $# -eq 1 ]", "sh", sjis});
  unsetenv("KORVAN_EXPECTED_WORD");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 0);
}

// The child starts with SIGINT at its default action and nothing blocked,
// whatever the parent (a raw-mode console) has set up for itself.
TEST(ProcessTest, ChildGetsDefaultSignals) {
  struct sigaction ignore {
  }, old_int{}, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &old_mask);

  const SpawnResult by_int = spawn_and_wait({"sh", "-c", "kill -INT $$; exit 0"});
  const SpawnResult by_term = spawn_and_wait({"sh", "-c", "kill -TERM $$; exit 0"});
  const SpawnResult by_pipe = spawn_and_wait({"sh", "-c", "kill -PIPE $$; exit 0"});

  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_EQ(by_int.exit_status, 128 + SIGINT);
  EXPECT_EQ(by_term.exit_status, 128 + SIGTERM);
  EXPECT_EQ(by_pipe.exit_status, 128 + SIGPIPE);
}

}  // namespace
}  // namespace dos
