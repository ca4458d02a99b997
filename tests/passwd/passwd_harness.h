// The password-change service of passwd_service.py as a child of the test,
// on 127.0.0.1, and the client's settings pointed at it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvan::testing {

class PasswdService {
 public:
  PasswdService();
  ~PasswdService();
  PasswdService(const PasswdService&) = delete;
  PasswdService& operator=(const PasswdService&) = delete;

  // Starts the scripted service with `accounts` ("name:password" lines) and
  // the script's `options`; false when it does not listen within 10 s.
  bool start(const std::string& accounts, const std::vector<std::string>& options = {});
  // Starts it as a small inetd that hands every connection to `program`.
  bool start_exec(const std::vector<std::string>& program);
  // Stops it by its pid and waits for it; safe to call twice.
  void stop();

  int port() const { return port_; }
  // Every line the service received, byte for byte.
  std::string log() const;
  std::string accounts() const;

 private:
  bool launch(const std::vector<std::string>& args);
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Points the live settings at 127.0.0.1:`port` as user `user`, with the
// stored password `password` and `mode`.
void use_passwd_service(int port, const std::string& user, const std::string& password, int mode);

}  // namespace korvan::testing
