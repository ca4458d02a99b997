// A throwaway Dovecot POP3 server on 127.0.0.1 for the whole-program tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::testing {

namespace fs = std::filesystem;

// Dovecot as our child (in the foreground, ended with us), with user alice,
// password secret and a Maildir. Every command a client sends after its
// login is logged (rawlog), so a test can read the dialogue back.
class DovecotServer {
 public:
  static bool installed();
  DovecotServer();
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  // Starts on a free port in 1024-9999; false (see error()) when it cannot.
  bool start();
  // Stops the server by its pid and waits for it; safe to call twice.
  void stop();
  int port() const { return port_; }
  const std::string& error() const { return error_; }
  const fs::path& dir() const { return dir_; }

  // Drops a message file (its bytes as they are, CR LF lines expected) into
  // alice's Maildir/new; `key` orders the files (Dovecot numbers them in
  // the order of their names).
  void add_message(int key, std::string_view bytes);
  // Removes every message file of the Maildir.
  void clear_mailbox();
  // Waits until every session that logged in has ended (at most 5 s).
  void wait_sessions_ended() const;
  // The commands of each logged-in session, oldest session first, each
  // command without its line end (USER and PASS precede the log).
  std::vector<std::vector<std::string>> sessions() const;
  std::string log() const;

 private:
  bool start_on(int port);
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace korvan::testing
