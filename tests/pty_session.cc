/*
 * Drives a child program through the master side of a pseudo-terminal. The constructor forks and
 * execs it, and later output is gathered in one growing buffer by read_some, the single reader
 * behind wait_for, settle and wait_exit. Nothing reads in the background, so output() gains new
 * text only while one of those calls runs. The destructor kills and reaps a child that wait_exit
 * has not reaped.
 */
#include "tests/pty_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korvan::testing {

namespace {
long long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}
}  // namespace

PtySession::PtySession(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env) {
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 100;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    std::vector<std::string> entries;
    entries.reserve(env.size());
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): one entry a variable
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // Pointers are taken only once entries is complete, since growing the vector could move the
    // strings and leave them dangling.
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
}

PtySession::~PtySession() {
  // Once exited_ is set the pid has been reaped and may belong to another process, so it must not
  // be signalled.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtySession::read_some(int timeout_ms) {
  if (master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  output_.append(buf, size_t(n));
  return true;
}

bool PtySession::wait_for(const std::string& text, int seconds) {
  long long end = now_ms() + seconds * 1000LL;
  // The whole buffer is searched each time, so text split across two reads is still found.
  while (output_.find(text) == std::string::npos) {
    long long left = end - now_ms();
    if (left <= 0) return false;
    read_some(int(left < 100 ? left : 100));
  }
  return true;
}

void PtySession::settle(int quiet_ms, int seconds) {
  long long end = now_ms() + seconds * 1000LL;
  while (now_ms() < end && read_some(quiet_ms)) {
  }
}

void PtySession::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

int PtySession::wait_exit(int seconds) {
  long long end = now_ms() + seconds * 1000LL;
  while (!exited_) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      break;
    }
    if (now_ms() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      exited_ = true;
      return -1;
    }
    // Reading while waiting keeps a child with much output from blocking on a full pty and never
    // ending.
    if (!read_some(50)) usleep(20000);
  }
  // Output can still be buffered after the child ends; it is drained before the status is
  // returned.
  while (read_some(0)) {
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

termios PtySession::attributes() const {
  termios t{};
  tcgetattr(master_, &t);
  return t;
}

void PtySession::close_master() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

}  // namespace korvan::testing
