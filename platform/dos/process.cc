#include "platform/dos/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/dos/path.h"

extern char** environ;

namespace dos {
namespace {

// "name.exe" (any case, no directory) without its extension, else "".
std::string without_exe(const std::string& word) {
  if (word.size() <= 4 || word.find('/') != std::string::npos) return "";
  std::string ext = word.substr(word.size() - 4);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".exe" ? word.substr(0, word.size() - 4) : "";
}

}  // namespace

SpawnResult spawn_and_wait(const std::vector<std::string>& argv) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty()) return result;
  std::vector<std::string> words;
  words.reserve(argv.size());
  for (const std::string& w : argv) words.push_back(to_host(w));
  std::vector<char*> args;
  args.reserve(words.size() + 1);
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return result;
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTSTP);
  sigaddset(&defaults, SIGTTIN);
  sigaddset(&defaults, SIGTTOU);
  sigaddset(&defaults, SIGWINCH);
  sigaddset(&defaults, SIGCHLD);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  // A DOS program name such as "vantel.exe" is installed here without the
  // extension.
  std::string bare = without_exe(words[0]);
  if (rc == ENOENT && !bare.empty()) {
    args[0] = bare.data();
    rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  }
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return result;

  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return result;
  result.started = true;
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_status = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace dos
