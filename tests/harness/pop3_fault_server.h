// The scripted POP3 fault server (pop3_fault_server.py) as a child of the test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvan::testing {

namespace fs = std::filesystem;

// The scripted POP3 server of tests/harness/pop3_fault_server.py as our child: one
// session, then it ends by itself.
class Pop3FaultServer {
 public:
  Pop3FaultServer();
  ~Pop3FaultServer();
  // Starts it on a free port with `options` (see the top of the script),
  // serving `messages` (file contents) as messages 1, 2, ...; false when it
  // does not come up.
  bool start(const std::vector<std::string>& options, const std::vector<std::string>& messages);
  // Waits for it to end (at most `seconds`), then stops it by its pid.
  void stop(int seconds = 0);
  int port() const { return port_; }
  // The lines the client sent, in order, line ends cut (PASS shows "***").
  std::vector<std::string> commands() const;
  // The server's own notes ("# connected", "# deleted 1 3", ...).
  std::vector<std::string> notes() const;

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace korvan::testing
