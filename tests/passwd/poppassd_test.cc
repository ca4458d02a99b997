// The password change against Debian's poppassd, which changes the password
// of a system account through PAM. Opt-in: it runs only with
// KORVAN_TEST_POPPASSD=1, as root, and creates (then removes) a throwaway
// account. KORVAN_POPPASSD names the program (default /usr/sbin/poppassd).
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/password_change.h"
#include "client/settings.h"
#include "client/test_support.h"
#include "platform/wattcp/wattcp.h"
#include "tests/passwd/passwd_harness.h"

extern char** environ;

namespace korvan {
namespace {

// Runs a program found on PATH and waits; its exit status, or -1.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool set_system_password(const std::string& user, const std::string& password) {
  FILE* p = popen("chpasswd", "w");
  if (p == nullptr) return false;
  fprintf(p, "%s:%s\n", user.c_str(), password.c_str());
  return pclose(p) == 0;
}

// The account's line of /etc/shadow (its password hash with it).
std::string shadow_entry(const std::string& user) {
  std::ifstream in("/etc/shadow");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, user.size() + 1, user + ":") == 0) return line;
  }
  return "";
}

// A system account for the length of one test.
class ThrowawayAccount {
 public:
  ThrowawayAccount() : name_("kvpw" + std::to_string(getpid())) {
    created_ = run({"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name_}) == 0;
  }
  ~ThrowawayAccount() {
    if (created_) run({"userdel", name_});
  }
  bool created() const { return created_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool created_ = false;
};

TEST(PoppassdTest, ChangesTheSystemAccountsPasswordAndTheNewOneIsAccepted) {
  const char* opt_in = std::getenv("KORVAN_TEST_POPPASSD");
  if (opt_in == nullptr || std::string(opt_in) != "1") {
    GTEST_SKIP() << "changes a system account; set KORVAN_TEST_POPPASSD=1 to run it";
  }
  const char* configured = std::getenv("KORVAN_POPPASSD");
  const std::string poppassd = configured != nullptr ? configured : "/usr/sbin/poppassd";
  ASSERT_EQ(geteuid(), 0u) << "the poppassd test must run as root";
  ASSERT_TRUE(std::filesystem::exists(poppassd)) << poppassd << " is not installed";

  testing::TempHome home;
  wattcp::testing::set_sock_delay(10);
  ThrowawayAccount account;
  ASSERT_TRUE(account.created());
  const std::string first = "Kv7-old.pass";
  const std::string second = "Nw9-fresh.pw";
  const std::string third = "Th3-again.pw";
  ASSERT_TRUE(set_system_password(account.name(), first));
  const std::string shadow_before = shadow_entry(account.name());
  ASSERT_FALSE(shadow_before.empty());

  testing::PasswdService service;
  ASSERT_TRUE(service.start_exec({poppassd}));
  testing::use_passwd_service(service.port(), account.name(), first, 2);
  home.console.type(first + "\r" + second + "\r" + second + "\r");
  EXPECT_EQ(change_password(), 1) << home.console.take_output();
  EXPECT_STREQ(g_settings.pop_password, second.c_str());
  EXPECT_NE(shadow_entry(account.name()), shadow_before);

  // The system now takes the new password as the current one.
  home.console.type(second + "\r" + third + "\r" + third + "\r");
  EXPECT_EQ(change_password(), 1) << home.console.take_output();
  service.stop();
  wattcp::testing::set_sock_delay(0);
}

}  // namespace
}  // namespace korvan
