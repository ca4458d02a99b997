// Searching a 100 MB folder of 100,000 messages against `grep -F -c` on the
// same data file, measured in the same run with a warm cache: a text that
// no message holds, one that only the last message holds, and a Japanese
// text that only the last message holds. The search is the routine behind
// the list's search and the options menu's search of every folder. The goal
// is at most 2 times grep's wall time for the first two; the program exits
// with 1 when either is above that.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_cost.h"
#include "client/store/folder_search.h"

extern char** environ;

namespace {

constexpr int kMessages = 100000;
constexpr size_t kMessageBytes = 1000;  // 100 MB in all
constexpr int kRounds = 7;
constexpr double kLimit = 2.0;

using bench::best;
using bench::Clock;
using bench::Cost;
using bench::cpu_seconds;

// "日本語のメールです。" and "検索語" in Shift_JIS.
const std::string kJapaneseLine =
    "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x81\x81\x5b\x83\x8b\x82\xc5\x82\xb7\x81\x42";
const std::string kJapaneseNeedle = "\x8c\x9f\x8d\xf5\x8c\xea";

// One message of about kMessageBytes: separator, header, blank line, body
// lines of ASCII and Shift_JIS text.
std::string make_message(int n, const std::string& extra) {
  char head[320];
  std::snprintf(head, sizeof head,
                "$$$Korvan$$$ Mon, 5 Jan 2009 08:03:07\r\nFrom: sender%d@example.jp\r\n"
                "To: someone@example.jp\r\nSubject: message %d\r\n"
                "Date: Mon, 5 Jan 2009 08:03:07 +0900\r\n\r\n",
                n, n);
  std::string m = head;
  m += extra;
  int line = 0;
  for (;;) {
    std::string text =
        line % 2 == 0 ? "The quick brown fox jumps over the lazy dog " + std::to_string(n) + "\r\n"
                      : kJapaneseLine + kJapaneseLine + "\r\n";
    if (m.size() + text.size() > kMessageBytes) break;
    m += text;
    ++line;
  }
  return m;
}

bool run_grep(const std::string& pattern, const std::string& path, long expected, Cost* cost) {
  std::vector<std::string> words = {"grep", "-F", "-c", "--", pattern, path};
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Its count goes to a file: the output of a pipe would be waited for too.
  const std::string out = path + ".count";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const double cpu = cpu_seconds();
  const auto start = Clock::now();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    return false;
  }
  cost->wall = std::chrono::duration<double>(Clock::now() - start).count();
  cost->cpu = cpu_seconds() - cpu;
  std::ifstream in(out);
  long count = -1;
  in >> count;
  return count == expected;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "korvan-search-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("LC_ALL", "C", 1);  // grep compares bytes, as the search does
  const std::string path = dir + "/mbox0001";
  {
    std::string data;
    data.reserve(size_t(kMessages) * kMessageBytes);
    for (int n = 1; n <= kMessages; ++n) {
      data += make_message(
          n, n == kMessages ? "the unique-needle-7 is here " + kJapaneseNeedle + "\r\n" : "");
    }
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), std::streamsize(data.size()));
    std::printf("folder: %d messages, %zu bytes\n", kMessages, data.size());
  }

  struct Case {
    const char* name;
    std::string pattern;
    int hit;  // the message the search must find, 0 for none
    bool goal;
  };
  const Case cases[] = {
      {"no hit", "zebra-quartz", 0, true},
      {"hit in the last message", "unique-needle-7", kMessages, true},
      {"Japanese, last message", kJapaneseNeedle, kMessages, false},
  };
  std::printf("best of %d rounds, warm cache: ms (CPU ms)\n", kRounds);
  std::printf("%-26s %16s %16s %8s\n", "search", "grep -F -c", "korvan", "ratio");
  bool met = true;
  for (const Case& c : cases) {
    std::vector<Cost> grep_costs, search_costs;
    Cost warm;
    if (!run_grep(c.pattern, path, c.hit != 0 ? 1 : 0, &warm)) {  // the cache is warm after it
      std::fprintf(stderr, "search_bench: grep failed\n");
      return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
      Cost g;
      if (!run_grep(c.pattern, path, c.hit != 0 ? 1 : 0, &g)) {
        std::fprintf(stderr, "search_bench: grep failed\n");
        return 1;
      }
      grep_costs.push_back(g);
      int found = -1;
      Cost s;
      bench::measure(
          [&] {
            found = korvan::store::find_message_with_text(path, c.pattern, false, 1);
            return true;
          },
          &s);
      if (found != c.hit) {
        std::fprintf(stderr, "search_bench: %s: found %d, not %d\n", c.name, found, c.hit);
        return 1;
      }
      search_costs.push_back(s);
    }
    const Cost g = best(grep_costs), s = best(search_costs);
    const double ratio = s.wall / g.wall;
    if (c.goal && ratio > kLimit) met = false;
    std::printf("%-26s %8.1f (%5.1f) %8.1f (%5.1f) %8.2f%s\n", c.name, g.wall * 1e3, g.cpu * 1e3,
                s.wall * 1e3, s.cpu * 1e3, ratio, c.goal ? "" : " (no goal)");
  }
  fs::remove_all(dir);
  std::printf("goal: at most %.1f times grep -F -c: %s\n", kLimit, met ? "met" : "NOT met");
  return met ? 0 : 1;
}
