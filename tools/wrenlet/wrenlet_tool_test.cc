// The built program: option errors, usage and graphics errors, each before
// the screen changes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Result {
  int status;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs wrenlet with `args` (shell words) and `env`, its input and output
// not a terminal.
Result run(const std::string& env, const std::string& args) {
  // Test processes run side by side: names of this process only.
  const std::string base = ::testing::TempDir() + "wrenlet-" + std::to_string(getpid());
  const std::string out = base + ".out", err = base + ".err";
  const std::string cmd = "env -u INTERVAL -u NEWMAIL -u KORVAN_GRAPHICS " + env + " " +
                          KORVAN_WRENLET + " " + args + " </dev/null >" + out + " 2>" + err;
  const int raw = std::system(cmd.c_str());
  Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

TEST(WrenletProgramTest, OptionsThatEndBeforeTheScreenChanges) {
  const std::string usage = "wrenlet -t[running time] -m[arived mail] -c[num chicks]\n";
  auto unknown = [](const std::string& arg) {
    return "Unknown option: [" + arg + "]\n   [-h] option for help.\n";
  };
  struct Case {
    const char* args;
    std::string out, err;
  } cases[] = {
      {"m3", "", unknown("m3")},
      {"-x", "", unknown("-x")},
      {"-", "", unknown("-")},
      {"-t1 x", "", unknown("x")},
      {"-h", usage, ""},
      {"/H", usage, ""},
      {"-t5m2h", usage, ""},
      {"-h -x", usage, ""},  // the arguments are taken in order
      {"-x -h", "", unknown("-x")},
      // A window-title sequence in the argument never reaches the terminal.
      {"'-z\x1b]0;x\x07'", "", unknown("-z")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Frames would go to a dump; none may be written.
    const Result r = run("KORVAN_GRAPHICS=dump:/nonexistent/never", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(WrenletProgramTest, NoDisplayIsAGraphicsError) {
  for (const char* env : {"", "KORVAN_GRAPHICS=terminal", "KORVAN_GRAPHICS=sdl",
                          "KORVAN_GRAPHICS=dump:/proc/self/no/such"}) {
    SCOPED_TRACE(env);
    const Result r = run(env, "-c2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Graphics error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
  }
}

}  // namespace
