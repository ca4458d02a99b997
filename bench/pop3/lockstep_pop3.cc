// The least a POP3 client in lock-step can do: the commands of korvan's
// check in keep mode (USER, PASS, STAT, then LIST n, TOP n 1 and RETR n for
// every message, QUIT), one at a time, each reply read to its end and
// written to a file as it came. The peer of the POP3 benchmark.
//
//   lockstep_pop3 PORT OUTPUT [USER PASSWORD]     (server 127.0.0.1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // One line with its CR LF; false when the connection ended.
  bool read_line(std::string* line) {
    line->clear();
    for (;;) {
      while (start_ < end_) {
        char c = buffer_[start_++];
        *line += c;
        if (c == '\n') return true;
      }
      ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
      if (n <= 0) return false;
      start_ = 0;
      end_ = size_t(n);
    }
  }
  bool send_line(const std::string& text) {
    std::string wire = text + "\r\n";
    return send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) == ssize_t(wire.size());
  }

 private:
  int fd_;
  char buffer_[16384];
  size_t start_ = 0, end_ = 0;
};

// Sends `command` and copies its reply to `out`: the status line, and for a
// multi-line reply every line up to the final ".". False on "-" or a break.
bool exchange(Connection& c, FILE* out, const std::string& command, bool multi_line) {
  std::string line;
  if (!c.send_line(command) || !c.read_line(&line)) return false;
  std::fwrite(line.data(), 1, line.size(), out);
  if (line[0] != '+') return false;
  if (!multi_line) return true;
  while (c.read_line(&line)) {
    std::fwrite(line.data(), 1, line.size(), out);
    if (line == ".\r\n") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: lockstep_pop3 PORT OUTPUT [USER PASSWORD]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string user = argc == 5 ? argv[3] : "alice";
  const std::string password = argc == 5 ? argv[4] : "secret";
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    return 1;
  }
  Connection c(fd);
  std::string line;
  if (!c.read_line(&line) || line[0] != '+') return 1;
  if (!exchange(c, out, "USER " + user, false) || !exchange(c, out, "PASS " + password, false)) {
    return 1;
  }
  if (!c.send_line("STAT") || !c.read_line(&line) || line.compare(0, 4, "+OK ") != 0) return 1;
  std::fwrite(line.data(), 1, line.size(), out);
  const int count = std::atoi(line.c_str() + 4);
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    if (!exchange(c, out, "LIST " + n, false) || !exchange(c, out, "TOP " + n + " 1", true) ||
        !exchange(c, out, "RETR " + n, true)) {
      return 1;
    }
  }
  exchange(c, out, "QUIT", false);
  close(fd);
  if (std::fclose(out) != 0) return 1;
  std::printf("%d messages\n", count);
  return 0;
}
