/*
 * Runs the scripted server as a child process and learns about it through files in a temporary
 * directory: the pid file shows that it is up, and the log holds what the client sent mixed with
 * the server's own notes. The log is read afresh at each call and outlives the server, but not
 * this object, whose destructor removes the directory.
 */
#include "tests/harness/pop3_fault_server.h"

#include <sys/wait.h>

#include "tests/harness/child.h"
#include "tests/harness/clock.h"
#include "tests/harness/files.h"
#include "tests/harness/ports.h"

namespace korvan::testing {

namespace {
constexpr char kPython[] = "/usr/bin/python3";
}  // namespace

Pop3FaultServer::Pop3FaultServer() : dir_(make_temp_dir("korvan-fault-")) {}

Pop3FaultServer::~Pop3FaultServer() {
  stop();
  remove_temp_dir(dir_);
}

bool Pop3FaultServer::start(const std::vector<std::string>& options,
                            const std::vector<std::string>& messages) {
  std::vector<std::string> files;
  for (size_t i = 0; i < messages.size(); ++i) {
    files.push_back((dir_ / ("message" + std::to_string(i + 1))).string());
    write_file(files.back(), messages[i]);
  }
  const fs::path pid_file = dir_ / "server.pid";
  // free_port() cannot reserve a port, so a server that ends early is tried again on another one,
  // up to 10 times.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int port = free_port();
    std::vector<std::string> argv = {
        kPython,      KORVAN_FAULT_SERVER, "--port", std::to_string(port),
        "--pid-file", pid_file.string(),   "--log",  (dir_ / "commands.log").string()};
    // The message files come last, in the order that gives them their numbers.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), files.begin(), files.end());
    // A pid file left from an earlier attempt would pass for the sign that the new server is up.
    fs::remove(pid_file);
    pid_ = spawn_child(argv, dir_ / "server.out");
    const long long end = now_ms() + 10000;
    while (now_ms() < end) {
      if (fs::exists(pid_file)) {
        port_ = port;
        return true;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // the port was taken meanwhile
      sleep_ms(10);
    }
    pid_ = -1;
  }
  return false;
}

void Pop3FaultServer::stop(int seconds) {
  if (pid_ <= 0) return;
  const long long end = now_ms() + seconds * 1000LL;
  // 0 means the child still runs; any other result ends the wait. With `seconds` 0 a running child
  // is ended on the first pass, without a grace period.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (now_ms() >= end) {
      end_child(pid_, 5);
      break;
    }
    sleep_ms(10);
  }
  pid_ = -1;
}

std::vector<std::string> Pop3FaultServer::commands() const {
  std::vector<std::string> out;
  for (std::string& line : split_lines(read_file(dir_ / "commands.log"))) {
    // '#' marks a note, so commands() and notes() split the log between them without overlap. An
    // empty line counts as a command.
    if (line.empty() || line[0] != '#') out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> Pop3FaultServer::notes() const {
  std::vector<std::string> out;
  for (std::string& line : split_lines(read_file(dir_ / "commands.log"))) {
    if (!line.empty() && line[0] == '#') out.push_back(std::move(line));
  }
  return out;
}

}  // namespace korvan::testing
