// Runs a program on a pseudo-terminal for whole-program tests.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

namespace korvan::testing {

class PtySession {
 public:
  // Starts `argv` on a new pty with exactly `env` as its environment.
  PtySession(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~PtySession();

  // Reads output until `text` has appeared (anywhere in what was read so
  // far) or `seconds` passed. True when it appeared.
  bool wait_for(const std::string& text, int seconds = 10);
  // Waits for output to pause for `quiet_ms`, at most `seconds`.
  void settle(int quiet_ms = 300, int seconds = 5);
  void send(const std::string& bytes);
  // Waits for the program to end (at most `seconds`); its exit status, or
  // -1 when it did not end (it is then killed), 128 + signal when killed.
  int wait_exit(int seconds = 10);
  // The pty's terminal settings as the program left them.
  termios attributes() const;
  void close_master();

  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  bool read_some(int timeout_ms);
  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace korvan::testing
