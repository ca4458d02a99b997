/*
 * Runs the scripted password service as a child process and points the client's settings at it.
 * Both ways of starting it build an option list and share one launch step, which waits for the
 * service to publish its port in a file. Accounts and log are files in a temporary directory, read
 * afresh at each call, so a test can look at them while the service runs and after it stops.
 */
#include "tests/passwd/passwd_harness.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "client/settings.h"
#include "client/test_support/store_builder.h"
#include "tests/harness/child.h"
#include "tests/harness/files.h"

// No standard header has to declare this; posix_spawn() needs it to hand the test's environment
// on.
extern char** environ;

namespace korvan::testing {

PasswdService::PasswdService() : dir_(make_temp_dir("korvan-passwd-")) {}

PasswdService::~PasswdService() {
  stop();
  remove_temp_dir(dir_);
}

bool PasswdService::start(const std::string& accounts, const std::vector<std::string>& options) {
  std::ofstream(dir_ / "accounts", std::ios::binary) << accounts;
  std::vector<std::string> args = {"--log", (dir_ / "log").string(), "--accounts",
                                   (dir_ / "accounts").string()};
  args.insert(args.end(), options.begin(), options.end());
  return launch(args);
}

bool PasswdService::start_exec(const std::vector<std::string>& program) {
  // The program's words stay together at the end of the command line, after launch()'s own
  // options.
  std::vector<std::string> args = {"--exec"};
  args.insert(args.end(), program.begin(), program.end());
  return launch(args);
}

bool PasswdService::launch(const std::vector<std::string>& options) {
  if (dir_.empty()) return false;
  const fs::path port_file = dir_ / "port";
  std::vector<std::string> args = {"/usr/bin/python3", KORVAN_PASSWD_SERVICE, "--port-file",
                                   port_file.string(), "--idle-timeout",      "30"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv = exec_words(args);
  // posix_spawn() does not search PATH, hence the full path of the interpreter. It returns the
  // error number itself, so any value but 0 is a failure.
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return false;
  }
  // The port file appears (by rename, so whole) once the service listens.
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(port_file)) {
      port_ = std::atoi(read_file(port_file).c_str());
      // Text that is not a number gives 0 and fails the range check. pid_ stays set in that case,
      // so the destructor still ends the child.
      return port_ >= 1024 && port_ <= 9999;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // waitpid() has already collected the child, so its pid may soon belong to another process
      // and must not be kept.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  return false;
}

void PasswdService::stop() {
  end_child(pid_, 5);
  pid_ = -1;
}

std::string PasswdService::log() const { return read_file(dir_ / "log"); }
std::string PasswdService::accounts() const { return read_file(dir_ / "accounts"); }

// Writes to g_settings, which the whole process shares, and does not restore it: the values stay
// for later tests until something sets them again.
void use_passwd_service(int port, const std::string& user, const std::string& password, int mode) {
  set_field(g_settings.mail_server_host, "localhost");
  g_settings.mail_server_addr = 0x0100007F;  // 127.0.0.1, first octet lowest
  g_settings.passwd_port = uint16_t(port);
  set_field(g_settings.user_name, user);
  set_field(g_settings.pop_login_name, "");
  set_field(g_settings.pop_password, password);
  g_settings.password_mode = uint16_t(mode);
}

}  // namespace korvan::testing
