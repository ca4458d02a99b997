#include "platform/dos/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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

// The program file for a command name: a name with a '/' as it stands;
// otherwise the first executable regular file of that name in an absolute
// PATH directory. Empty and relative PATH entries (the current directory)
// are never searched. "" when none is found.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at);
    at = end + 1;
    if (candidate.empty() || candidate[0] != '/') continue;
    candidate.append("/").append(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return "";
}

// Starts argv with the file actions given (may be null) and waits.
SpawnResult spawn_with(const std::vector<std::string>& argv,
                       const posix_spawn_file_actions_t* actions) {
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
  std::string program = find_program(words[0]);
  // A DOS program name such as "vantel.exe" is installed here without the
  // extension.
  std::string bare = without_exe(words[0]);
  if (program.empty() && !bare.empty()) {
    program = find_program(bare);
    if (!program.empty()) args[0] = bare.data();
  }
  int rc = program.empty()
               ? ENOENT
               : posix_spawn(&pid, program.c_str(), actions, &attr, args.data(), environ);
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

}  // namespace

std::string find_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  const std::string found = find_program(to_host(name));
  return found.empty() ? "" : from_host(found);
}

std::string find_companion_program(const std::string& name) {
  std::string on_path = find_on_path(name);
  if (!on_path.empty() || name.empty() || name.find('/') != std::string::npos) return on_path;
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  const std::string program(self, size_t(n));
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) return "";
  const std::string beside = program.substr(0, slash + 1) + to_host(name);
  return is_executable_file(beside) ? from_host(beside) : "";
}

SpawnResult spawn_and_wait(const std::vector<std::string>& argv) {
  return spawn_with(argv, nullptr);
}

SpawnResult spawn_and_wait_in(const std::string& dir, const std::vector<std::string>& argv,
                              bool* dir_failed) {
  if (dir_failed != nullptr) *dir_failed = false;
  // The directory is opened here and entered by the child through the
  // descriptor: a failure to enter it is then told apart from a program
  // that cannot be started, and the name cannot be swapped in between.
  const std::string host_dir = to_host(dir.empty() ? "." : dir);
  const int fd = ::open(host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
    if (fd >= 0) ::close(fd);
    if (dir_failed != nullptr) *dir_failed = true;
    return SpawnResult{};
  }
  SpawnResult result;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) == 0) {
    if (posix_spawn_file_actions_addfchdir_np(&actions, fd) == 0) {
      result = spawn_with(argv, &actions);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(fd);
  return result;
}

}  // namespace dos
