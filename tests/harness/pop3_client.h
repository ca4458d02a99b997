// A raw POP3 client that looks at a test server from outside.
#pragma once

#include <string>
#include <vector>

namespace korvan::testing {

// A blocking POP3 client for looking at a server from outside.
class Pop3Client {
 public:
  ~Pop3Client();
  // Connects to 127.0.0.1:`port` and reads the greeting line.
  bool connect(int port, std::string* greeting = nullptr);
  // Sends `line` with CR LF; the status line of the reply, without its line
  // end ("" when the connection broke).
  std::string command(const std::string& line);
  // The rest of a multi-line reply, dot-stuffing undone, CR LF kept.
  std::string read_multiline();
  bool login(const std::string& user = "alice", const std::string& password = "secret");
  // The message count of STAT, -1 on failure.
  int stat();
  // Every message the server holds, in order; empty on failure.
  std::vector<std::string> retrieve_all();
  void quit();

 private:
  bool read_line(std::string* line);
  int fd_ = -1;
  std::string buffer_;
};

// The number of messages Dovecot holds for alice (a raw session).
int server_message_count(int port);

}  // namespace korvan::testing
