/*
 * Forks and execs a program with empty input and its output appended to a log file, and later ends
 * it within a bounded time. The pid returned by spawn_child is the only link between the two
 * halves; end_child signals it, polls for its exit and reaps it, so the pid means nothing
 * afterwards.
 */
#include "tests/harness/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/harness/clock.h"

namespace korvan::testing {

std::vector<char*> exec_words(std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> environment_entries(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) {
    std::string entry = name;
    entry += '=';
    entry += value;
    out.push_back(std::move(entry));
  }
  return out;
}

pid_t spawn_child(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that died between fork and prctl would never trigger the death signal; a changed
  // parent pid reveals that case.
  if (getppid() != parent) _exit(127);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int in = open("/dev/null", O_RDONLY);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  if (in >= 0) dup2(in, 0);
  std::vector<std::string> words = argv;
  std::vector<char*> args = exec_words(words);
  execv(args[0], args.data());
  _exit(127);
}

void end_child(pid_t pid, int seconds) {
  // kill with pid 0 would signal our own process group, and with -1 every process we may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  long long end = now_ms() + seconds * 1000LL;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (now_ms() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    sleep_ms(10);
  }
}

}  // namespace korvan::testing
