// A client home for the whole-program tests: rc/ from the shipped files,
// the program under test, and readers of the inbox it writes.
// KORVAN_KEEP_TEST_DIRS=1 keeps the home for a look after a failure.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/store/records.h"
#include "tests/pty_session.h"

namespace korvan::testing {

namespace fs = std::filesystem;

// Message `number` of the shipped message table, in UTF-8, as the terminal
// shows it ("" when there is no such entry).
std::string shipped_message(int number);

// A client home (KORVAN=) with rc/ copied from the shipped files and an
// empty mailbox/, for `program` (the path of the client build under test).
class KorvanHome {
 public:
  explicit KorvanHome(std::string program);
  ~KorvanHome();
  KorvanHome(const KorvanHome&) = delete;
  KorvanHome& operator=(const KorvanHome&) = delete;
  const fs::path& dir() const { return dir_; }
  const std::string& program() const { return program_; }

  // Sets a config.rc key (its line replaced in place, an unset '#Key='
  // line taken, or the line appended).
  void set_config(const std::string& key, const std::string& value);
  // Points the home at 127.0.0.1:`port`, user alice.
  void use_server(int port);
  // Sets message `number` of rc/string.rc to `sjis_text`.
  void set_message(int number, const std::string& sjis_text);
  // The network wait of every build for runs from now on: SOCKDELAY of
  // the WATTCP kit (a file named by WATTCP_CFG) and KORVAN_NET_WAIT of the
  // PC/TCP and InetBIOS stacks.
  void set_sock_delay(int seconds);

  std::map<std::string, std::string> environment() const;
  // Starts the program with `args` on a pty.
  std::unique_ptr<PtySession> start(const std::vector<std::string>& args) const;
  struct Run {
    int exit_code = -1;  // -1: did not end in time
    std::string output;  // the terminal's UTF-8 text
  };
  // Runs the program with `args`, typing `password` at the password prompt when
  // it is not empty (the first run saves it in rc/korvan.ini).
  Run run(const std::vector<std::string>& args, const std::string& password = "secret",
          int seconds = 60) const;

  // The inbox: its data file split at separator lines (each message with
  // its separator line), and its index records.
  std::string inbox_data() const;
  std::vector<std::string> inbox_messages() const;
  std::vector<store::MessageIndexRecord> inbox_index() const;
  // True once a run has written rc/korvan.ini (the saved password with it).
  bool has_settings_cache() const;

 private:
  std::string program_;
  fs::path dir_;
  int net_wait_ = 0;  // seconds; 0: each build's default
};

}  // namespace korvan::testing
