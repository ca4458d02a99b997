/*
 * Starts a child on a pipe filled with its whole input, then collects its end as a single number.
 * The pid from spawn_with_input goes to either wait_status or kill_after, not both, since each
 * reaps the child.
 */
#include "tests/piped_child.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace korvan::testing {

pid_t spawn_with_input(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env, const std::string& dir,
                       const std::string& input) {
  int pipe_fds[2];
  if (argv.empty() || pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(pipe_fds[0], 0);
    dup2(null, 1);
    dup2(null, 2);
    // If the child kept its own copy of the write end, it would never see its input end.
    close(pipe_fds[1]);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, and a relative program path is resolved after the chdir above.
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[0]);
  // A short write would only shorten the input; the test then fails.
  [[maybe_unused]] const ssize_t written = write(pipe_fds[1], input.data(), input.size());
  close(pipe_fds[1]);
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int kill_after(pid_t pid, int64_t delay_us) {
  std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  // A child that ended earlier keeps its pid until reaped, so the signal cannot reach another
  // process.
  kill(pid, SIGKILL);
  return wait_status(pid);
}

}  // namespace korvan::testing
