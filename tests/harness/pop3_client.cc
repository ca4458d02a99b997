/*
 * Speaks POP3 over one blocking socket, a command and its reply at a time. Received bytes collect
 * in a buffer from which whole lines are cut, so whatever arrives beyond a line waits for the next
 * read. After a command with a multi-line reply, the rest of that reply must be read before the
 * next command, or its lines would be taken for the next status.
 */
#include "tests/harness/pop3_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/harness/ports.h"

namespace korvan::testing {

Pop3Client::~Pop3Client() {
  if (fd_ >= 0) close(fd_);
}

bool Pop3Client::connect(int port, std::string* greeting) {
  fd_ = connect_local(port, 10);
  if (fd_ < 0) return false;
  std::string line;
  if (!read_line(&line)) return false;
  if (greeting) *greeting = line;
  return line.compare(0, 3, "+OK") == 0;
}

bool Pop3Client::read_line(std::string* line) {
  for (;;) {
    size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      *line = buffer_.substr(0, lf + 1);
      buffer_.erase(0, lf + 1);
      return true;
    }
    char chunk[8192];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    // 0 is a closed connection and -1 an error, which includes the 10-second timeout set in
    // connect().
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
  }
}

std::string Pop3Client::command(const std::string& line) {
  if (fd_ < 0) return "";
  const std::string wire = line + "\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
  // test program.
  if (send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) != ssize_t(wire.size())) return "";
  std::string reply;
  if (!read_line(&reply)) return "";
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  return reply;
}

std::string Pop3Client::read_multiline() {
  std::string out, line;
  while (read_line(&line)) {
    if (line == ".\r\n" || line == ".\n") return out;
    // The line still has its line end, so line[0] exists even for an empty line. "..\r\n" becomes
    // ".\r\n".
    out += line[0] == '.' ? line.substr(1) : line;
  }
  return out;
}

bool Pop3Client::login(const std::string& user, const std::string& password) {
  return command("USER " + user).compare(0, 3, "+OK") == 0 &&
         command("PASS " + password).compare(0, 3, "+OK") == 0;
}

int Pop3Client::stat() {
  std::string reply = command("STAT");
  if (reply.compare(0, 4, "+OK ") != 0) return -1;
  return std::atoi(reply.c_str() + 4);
}

std::vector<std::string> Pop3Client::retrieve_all() {
  std::vector<std::string> out;
  // A failed STAT gives -1, so the loop does not run and the result is empty.
  int n = stat();
  for (int i = 1; i <= n; ++i) {
    if (command("RETR " + std::to_string(i)).compare(0, 3, "+OK") != 0) return {};
    out.push_back(read_multiline());
  }
  return out;
}

void Pop3Client::quit() {
  command("QUIT");
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int server_message_count(int port) {
  Pop3Client c;
  if (!c.connect(port) || !c.login()) return -1;
  int n = c.stat();
  c.quit();
  return n;
}

}  // namespace korvan::testing
