/*
 * Runs the processes and files that whole-program POP3 tests need, and works out what korvan's
 * inbox should hold afterwards. The server classes make a temporary directory, start a child on a
 * random local port, try again on another port when that fails, and later read the child's log
 * files back as commands. KorvanHome prepares a settings directory, runs the binary on a pty and
 * parses the mailbox it leaves. The letter functions build one message in two forms, as sent and
 * as stored, so that expect_inbox_holds can compare the inbox byte for byte. A server must have
 * started before its port is of use, and the home must be pointed at that port before korvan runs.
 */
#include "tests/pop3/pop3_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "client/test_support/store_builder.h"

namespace korvan::testing {

namespace {

constexpr char kDovecot[] = "/usr/sbin/dovecot";
constexpr char kPython[] = "/usr/bin/python3";

// The monotonic clock keeps the deadlines computed from this right when the wall clock is set
// during a test.
long long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
  // tv_nsec must stay below one billion, so whole seconds are split off: 1500 ms becomes 1 s and
  // 500000000 ns.
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// Returns "" both for empty input and when the conversion is unknown or the text cannot be
// converted, so a caller cannot tell these apart.
std::string iconv_convert(std::string_view text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return "";
  // Room for the escape sequences of ISO-2022-JP: one 3-byte UTF-8 kanji becomes 2 bytes plus 3 to
  // enter the kanji set and 3 to leave it, 8 in all, and the buffer has 28.
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* o = out.data();
  size_t out_left = out.size();
  size_t r = iconv(cd, &in, &in_left, &o, &out_left);
  // A null input makes iconv write the closing escape sequence. Without it, text ending in kanji
  // would leave a reader in the two-byte set.
  if (r != size_t(-1)) iconv(cd, nullptr, nullptr, &o, &out_left);  // back to ASCII
  iconv_close(cd);
  if (r == size_t(-1)) return "";
  // out_left counts the bytes not used, so this cuts the zero padding off the end.
  out.resize(out.size() - out_left);
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts stop bytes from 0x80 up from being sign-extended and spoiling the higher bits.
    unsigned v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    // One or two bytes are left over. One gives two characters and "==", two give three and "=":
    // "M" (0x4D) splits into 19 and 16, so it becomes "TQ==".
    unsigned v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// True when nothing listens on (or holds) 127.0.0.1:`port`.
bool port_free(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without SO_REUSEADDR, bind also fails on a port with connections still in TIME_WAIT. The
  // socket is closed at once, so the answer holds for this moment and the servers' start loops
  // must cope with a port lost since.
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

int free_port() {
  // Static, so the generator is seeded once per process and later calls go on through its sequence
  // instead of starting anew.
  static std::mt19937 rng(std::random_device{}());
  for (;;) {
    int port = std::uniform_int_distribution<int>(1024, 9999)(rng);
    if (port_free(port)) return port;
  }
}

namespace {

// Returns a connected socket that the caller must close, or -1. Close-on-exec keeps it out of
// children started by spawn_child.
int connect_local(int port, int timeout_s) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // Set after the connect, so the limit covers reads and writes. A recv that runs out of time
  // returns -1, which the callers treat like a broken connection.
  timeval tv{timeout_s, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// Starts `argv` as our child, ended by SIGTERM when this process ends, its
// output going to `log`.
pid_t spawn_child(const std::vector<std::string>& argv, const fs::path& log) {
  // Taken before the fork, so the child has a pid to compare its parent with.
  const pid_t parent = getpid();
  pid_t pid = fork();
  // The parent leaves here, with the child's pid or with -1 when fork failed.
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent ended before prctl took effect, no death signal would come. The child then has
  // another parent, notices it here and gives up.
  if (getppid() != parent) _exit(127);
  // Appending lets repeated start attempts share one log without wiping the earlier output.
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int in = open("/dev/null", O_RDONLY);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  if (in >= 0) dup2(in, 0);
  // execv wants writable char pointers. They point into these copies, so words must not change
  // once args is filled.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  execv(args[0], args.data());
  // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the test
  // process, which would otherwise run or be flushed twice.
  _exit(127);
}

// Ends our child `pid`: SIGTERM, then SIGKILL after `seconds`.
void end_child(pid_t pid, int seconds) {
  // kill gives 0 and negative pids a wider meaning, such as the whole process group or every
  // process it may signal, so a pid of -1 must not get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  long long end = now_ms() + seconds * 1000LL;
  // waitpid returns 0 while the child runs. Its pid means it has ended and been reaped, and -1
  // that there is no such child, so both end the loop.
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (now_ms() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    sleep_ms(10);
  }
}

bool keep_dirs() { return std::getenv("KORVAN_KEEP_TEST_DIRS") != nullptr; }

// Gives `root` and everything under it to uid:gid; false when a change failed.
bool chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
  // lchown changes a symbolic link itself and not the file it points to, so nothing outside the
  // tree is touched.
  bool ok = lchown(root.c_str(), uid, gid) == 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    // The call stands before "&& ok" so that the remaining entries are still changed after one has
    // failed.
    ok = lchown(e.path().c_str(), uid, gid) == 0 && ok;
  }
  return ok && !ec;
}

// A newline at the very end adds no empty last line, but empty lines in between are kept:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool iequal_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // tolower is undefined for negative values, which plain char can give for Shift_JIS bytes,
    // hence the casts.
    if (std::tolower(uint8_t(line[i])) != std::tolower(uint8_t(prefix[i]))) return false;
  }
  return true;
}

}  // namespace

// A file that is missing or cannot be opened reads as "", and callers such as start_on take that
// as failure.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

fs::path make_temp_dir(const std::string& prefix, const fs::path& parent) {
  std::string pattern =
      ((parent.empty() ? fs::temp_directory_path() : parent) / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. The directory is
  // open to its owner alone (mode 0700).
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::string to_jis(std::string_view utf8) { return iconv_convert(utf8, "ISO-2022-JP", "UTF-8"); }
std::string to_sjis(std::string_view utf8) { return iconv_convert(utf8, "CP932", "UTF-8"); }
std::string sjis_to_utf8(std::string_view sjis) { return iconv_convert(sjis, "UTF-8", "CP932"); }
std::string mime_word(std::string_view utf8) {
  return "=?ISO-2022-JP?B?" + base64(to_jis(utf8)) + "?=";
}

std::string shipped_message(int number) {
  std::istringstream in(read_file(fs::path(KORVAN_SHIPPED_RC) / "string.rc.utf8"));
  char key[8];
  // The key is the number in four digits and a blank, so 52 looks for lines that begin with "0052
  // ".
  std::snprintf(key, sizeof key, "%04d ", number);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, key) != 0) continue;
    size_t a = line.find('"'), b = line.rfind('"');
    // The text runs from the first quote to the last, so quotes inside it stay and a CR after the
    // last one falls away. With no quote, or just one, the result is "".
    return a == std::string::npos || a == b ? "" : line.substr(a + 1, b - a - 1);
  }
  return "";
}

// --- DovecotServer

bool DovecotServer::installed() { return access(kDovecot, X_OK) == 0 && geteuid() == 0; }

DovecotServer::DovecotServer() = default;

DovecotServer::~DovecotServer() {
  // The server must be gone before its directory is removed, or it could still write there.
  stop();
  if (!dir_.empty() && !keep_dirs()) {
    // The error_code form reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

bool DovecotServer::start() {
  if (!installed()) {
    error_ = "dovecot is not installed, or this is not root";
    return false;
  }
  // Under /tmp whatever TMPDIR says: Dovecot's own users must reach it.
  dir_ = make_temp_dir("korvan-dovecot-", "/tmp");
  if (dir_.empty()) {
    error_ = "no temporary directory";
    return false;
  }
  const fs::path maildir = dir_ / "home/alice/Maildir";
  for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir / sub);
  // sessions() reads the dialogues from here. It lies under home, so it has to exist before
  // chown_tree hands that tree over.
  fs::create_directories(dir_ / "home/alice/rawlog");
  fs::create_directories(dir_ / "run");
  fs::create_directories(dir_ / "state");
  // The auth process runs as user dovecot and reads passwd; mail is handled
  // as nobody, since Dovecot refuses uid 0.
  chmod(dir_.c_str(), 0755);
  write_file(dir_ / "passwd", "alice:{PLAIN}secret\n");
  chmod((dir_ / "passwd").c_str(), 0644);
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    error_ = "no user nobody";
    return false;
  }
  if (!chown_tree(dir_ / "home", nobody->pw_uid, nobody->pw_gid)) {
    error_ = "cannot give the mail home to nobody";
    return false;
  }
  // Another process can take the port between free_port() and Dovecot's bind, so each try picks a
  // new one. After the last failure error_ keeps that try's reason.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (start_on(free_port())) return true;
  }
  return false;
}

bool DovecotServer::start_on(int port) {
  std::string conf = read_file(KORVAN_DOVECOT_CONF_IN);
  if (conf.empty()) {
    error_ = "cannot read dovecot.conf.in";
    return false;
  }
  for (auto [from, to] : {std::pair<std::string, std::string>{"@DIR@", dir_.string()},
                          {"@PORT@", std::to_string(port)}}) {
    // The search goes on behind the inserted text, so a marker that occurred inside a replacement
    // would not be replaced again.
    for (size_t at = conf.find(from); at != std::string::npos; at = conf.find(from, at)) {
      conf.replace(at, from.size(), to);
      at += to.size();
    }
  }
  write_file(dir_ / "dovecot.conf", conf);
  // -F keeps Dovecot in the foreground, so pid_ is the server itself. If it went to the
  // background, waitpid would see an early exit and stop() would have no process to signal.
  pid_ = spawn_child({kDovecot, "-F", "-c", (dir_ / "dovecot.conf").string()}, dir_ / "start.log");
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  const long long end = now_ms() + 15000;
  while (now_ms() < end) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // the port was taken meanwhile
      // The child has been reaped, so its pid may be given to another process and must not be
      // signalled later.
      pid_ = -1;
      error_ = read_file(dir_ / "start.log");
      return false;
    }
    int fd = connect_local(port, 2);
    if (fd >= 0) {
      // Zeroed and filled to one byte less than its size, so strncmp finds a terminated string.
      char buf[64] = {};
      ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
      close(fd);
      // An open port is not enough: the greeting shows that Dovecot answers and not some other
      // program that got the port first.
      if (n > 0 && std::strncmp(buf, "+OK Dovecot", 11) == 0) {
        port_ = port;
        return true;
      }
    }
    sleep_ms(20);
  }
  error_ = "no greeting from dovecot";
  stop();
  return false;
}

void DovecotServer::stop() {
  // end_child ignores a pid of -1, which is what makes a second call harmless.
  end_child(pid_, 10);
  pid_ = -1;
}

void DovecotServer::add_message(int key, std::string_view bytes) {
  char name[64];
  // Key 7 gives "1600000007.M7P1.korvan-test". The ten-digit number in front makes the order of
  // names follow the order of keys.
  std::snprintf(name, sizeof name, "%010d.M%dP1.korvan-test", 1600000000 + key, key);
  // Written in tmp and renamed into new once complete and handed over, so the server cannot pick
  // up half a message.
  const fs::path tmp = dir_ / "home/alice/Maildir/tmp" / name;
  write_file(tmp, bytes);
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || chown(tmp.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
    ADD_FAILURE() << "cannot give " << tmp << " to nobody";
  }
  fs::rename(tmp, dir_ / "home/alice/Maildir/new" / name);
}

void DovecotServer::clear_mailbox() {
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "home/alice/Maildir" / sub, ec)) {
      fs::remove(e.path(), ec);
    }
  }
}

// Compares the logins in the whole log so far with the lines that report a pop3 session's end.
// When the time runs out it returns without a sign, so a session still open may then be incomplete
// in sessions().
void DovecotServer::wait_sessions_ended() const {
  const long long end = now_ms() + 5000;
  while (now_ms() < end) {
    const std::string text = log();
    size_t logins = count_of(text, "Login: user=");
    size_t ended = 0;
    for (const std::string& line : split_lines(text)) {
      if (line.find("pop3(") != std::string::npos &&
          line.find("Disconnected") != std::string::npos) {
        ++ended;
      }
    }
    if (ended >= logins) return;
    sleep_ms(20);
  }
}

std::vector<std::vector<std::string>> DovecotServer::sessions() const {
  wait_sessions_ended();
  struct Session {
    std::string first_stamp;
    std::string name;
    std::vector<std::string> commands;
  };
  std::vector<Session> all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_ / "home/alice/rawlog", ec)) {
    // Files with any other extension in this directory are passed over.
    if (e.path().extension() != ".in") continue;
    Session s;
    s.name = e.path().filename().string();
    for (const std::string& line : split_lines(read_file(e.path()))) {
      // A line is a stamp, a blank and the command, so "1600000000.123456 RETR 1" gives the
      // command "RETR 1". Lines without a blank are skipped.
      size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      if (s.first_stamp.empty()) s.first_stamp = line.substr(0, blank);
      s.commands.push_back(line.substr(blank + 1));
    }
    // A session without commands is kept as an empty list, and its empty stamp sorts it to the
    // front.
    all.push_back(std::move(s));
  }
  // Stamps are seconds.microseconds of the same width for decades to come.
  std::sort(all.begin(), all.end(), [](const Session& a, const Session& b) {
    // The file name settles equal stamps, so the order does not depend on how the directory is
    // listed.
    return a.first_stamp != b.first_stamp ? a.first_stamp < b.first_stamp : a.name < b.name;
  });
  std::vector<std::vector<std::string>> out;
  for (Session& s : all) out.push_back(std::move(s.commands));
  return out;
}

std::string DovecotServer::log() const { return read_file(dir_ / "dovecot.log"); }

// --- Pop3Client

Pop3Client::~Pop3Client() {
  if (fd_ >= 0) close(fd_);
}

bool Pop3Client::connect(int port, std::string* greeting) {
  fd_ = connect_local(port, 10);
  if (fd_ < 0) return false;
  std::string line;
  if (!read_line(&line)) return false;
  // Handed out before the check, so a test can also see a greeting that refuses the session.
  if (greeting) *greeting = line;
  return line.compare(0, 3, "+OK") == 0;
}

// One recv can bring several lines, or part of one. What follows the first LF stays in buffer_ for
// the next call, and the line is returned with its line end. False means the connection closed,
// failed or timed out.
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
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
  }
}

std::string Pop3Client::command(const std::string& line) {
  if (fd_ < 0) return "";
  const std::string wire = line + "\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error. Otherwise SIGPIPE would end
  // the whole test process.
  if (send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) != ssize_t(wire.size())) return "";
  std::string reply;
  // Takes just the status line. After a command with a multi-line reply, read_multiline() must
  // follow, or the next command would read that text as its own reply.
  if (!read_line(&reply)) return "";
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  return reply;
}

std::string Pop3Client::read_multiline() {
  std::string out, line;
  while (read_line(&line)) {
    // Tested before the dot is removed, so a stuffed line ".." becomes a body line "." and does
    // not end the message.
    if (line == ".\r\n" || line == ".\n") return out;
    out += line[0] == '.' ? line.substr(1) : line;
  }
  // The connection broke before the final dot, and the caller gets what had arrived.
  return out;
}

bool Pop3Client::login(const std::string& user, const std::string& password) {
  // PASS is sent only after USER was accepted.
  return command("USER " + user).compare(0, 3, "+OK") == 0 &&
         command("PASS " + password).compare(0, 3, "+OK") == 0;
}

int Pop3Client::stat() {
  std::string reply = command("STAT");
  if (reply.compare(0, 4, "+OK ") != 0) return -1;
  // atoi stops at the blank after the count, so "+OK 3 1200" gives 3.
  return std::atoi(reply.c_str() + 4);
}

std::vector<std::string> Pop3Client::retrieve_all() {
  std::vector<std::string> out;
  int n = stat();
  // A failed STAT gives -1, so the loop does not run and the result is empty. Messages count from
  // 1 in POP3.
  for (int i = 1; i <= n; ++i) {
    if (command("RETR " + std::to_string(i)).compare(0, 3, "+OK") != 0) return {};
    out.push_back(read_multiline());
  }
  return out;
}

void Pop3Client::quit() {
  command("QUIT");
  if (fd_ >= 0) close(fd_);
  // Later commands now return "" at once, and the destructor does not close the descriptor again.
  fd_ = -1;
}

int server_message_count(int port) {
  Pop3Client c;
  if (!c.connect(port) || !c.login()) return -1;
  int n = c.stat();
  c.quit();
  return n;
}

// --- FaultServer

FaultServer::FaultServer() : dir_(make_temp_dir("korvan-fault-")) {}

FaultServer::~FaultServer() {
  stop();
  if (!dir_.empty() && !keep_dirs()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

bool FaultServer::start(const std::vector<std::string>& options,
                        const std::vector<std::string>& messages) {
  std::vector<std::string> files;
  for (size_t i = 0; i < messages.size(); ++i) {
    // Numbered from 1 to match the message numbers that the client will use.
    files.push_back((dir_ / ("message" + std::to_string(i + 1))).string());
    write_file(files.back(), messages[i]);
  }
  const fs::path pid_file = dir_ / "server.pid";
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int port = free_port();
    std::vector<std::string> argv = {
        kPython,      KORVAN_FAULT_SERVER, "--port", std::to_string(port),
        "--pid-file", pid_file.string(),   "--log",  (dir_ / "commands.log").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), files.begin(), files.end());
    // The file's appearance is taken as the sign that the server is up, so one left from an
    // earlier start would end the wait too soon.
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

void FaultServer::stop(int seconds) {
  if (pid_ <= 0) return;
  const long long end = now_ms() + seconds * 1000LL;
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    // With seconds at 0 this holds in the first round, so a server still running is ended without
    // waiting for it to finish its session.
    if (now_ms() >= end) {
      end_child(pid_, 5);
      break;
    }
    sleep_ms(10);
  }
  pid_ = -1;
}

std::vector<std::string> FaultServer::commands() const {
  std::vector<std::string> out;
  for (std::string& line : split_lines(read_file(dir_ / "commands.log"))) {
    // The log mixes client lines with notes that begin with '#'. An empty line counts as a
    // command, and notes() picks out the other kind.
    if (line.empty() || line[0] != '#') out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> FaultServer::notes() const {
  std::vector<std::string> out;
  for (std::string& line : split_lines(read_file(dir_ / "commands.log"))) {
    if (!line.empty() && line[0] == '#') out.push_back(std::move(line));
  }
  return out;
}

// --- KorvanHome

KorvanHome::KorvanHome() {
  dir_ = make_temp_dir("korvan-home-");
  fs::create_directories(dir_ / "rc");
  fs::create_directories(dir_ / "mailbox");
  for (const char* f : {"string.rc", "config.rc"}) {
    // Throws when a shipped file is missing, so a test cannot go on with half a home.
    fs::copy_file(fs::path(KORVAN_SHIPPED_RC) / f, dir_ / "rc" / f);
  }
}

KorvanHome::~KorvanHome() {
  if (!dir_.empty() && !keep_dirs()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void KorvanHome::set_config(const std::string& key, const std::string& value) {
  const fs::path path = dir_ / "rc/config.rc";
  std::vector<std::string> lines = split_lines(read_file(path));
  const std::string set = key + "=";
  bool done = false;
  for (std::string& line : lines) {
    // The '=' belongs to the prefix, so "Pop" does not match "PopServer=". Case is ignored, and
    // the first line that fits either form is rewritten with the key as given.
    if (iequal_prefix(line, set) || iequal_prefix(line, "#" + set)) {
      line = set + value;
      done = true;
      break;
    }
  }
  if (!done) lines.push_back(set + value);
  std::string out;
  // split_lines cut the line ends, so each line gets CR LF again.
  for (const std::string& line : lines) out += line + "\r\n";
  write_file(path, out);
}

void KorvanHome::use_server(int port) {
  set_config("UserName", "alice");
  set_config("PopServer", "127.0.0.1");
  set_config("PopAddress", "127.0.0.1");
  set_config("Pop3Port", std::to_string(port));
  set_config("KanjiCode", "jis");
  set_config("PasswordMode", "0");
}

void KorvanHome::set_message(int number, const std::string& sjis_text) {
  const fs::path path = dir_ / "rc/string.rc";
  std::vector<std::string> lines = split_lines(read_file(path));
  char key[8];
  std::snprintf(key, sizeof key, "%04d ", number);
  for (std::string& line : lines) {
    // Replaces existing entries only: a number absent from the table leaves its lines as they
    // were, whereas set_config would append.
    if (line.compare(0, 5, key) == 0) line = std::string(key) + "\"" + sjis_text + "\"";
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  write_file(path, out);
}

void KorvanHome::set_sock_delay(int seconds) {
  write_file(dir_ / "wattcp.cfg", "SOCKDELAY=" + std::to_string(seconds) + "\n");
}

std::map<std::string, std::string> KorvanHome::environment() const {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm"}, {"KORVAN", dir_.string()}};
  // Looked up at each call, so a delay set later affects the runs started after it and not those
  // already going.
  if (fs::exists(dir_ / "wattcp.cfg")) env["WATTCP_CFG"] = (dir_ / "wattcp.cfg").string();
  return env;
}

std::unique_ptr<PtySession> KorvanHome::start(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {KORVAN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<PtySession>(argv, environment());
}

KorvanHome::Run KorvanHome::run(const std::vector<std::string>& args, const std::string& password,
                                int seconds) const {
  std::unique_ptr<PtySession> s = start(args);
  // Message 52 is the password prompt. If it does not show within 10 s nothing is typed and the
  // run goes on to wait for the exit. "\r" is what the Enter key sends.
  if (!password.empty() && s->wait_for(shipped_message(52), 10)) s->send(password + "\r");
  Run r;
  r.exit_code = s->wait_exit(seconds);
  r.output = s->output();
  return r;
}

std::string KorvanHome::inbox_data() const { return read_file(dir_ / "mailbox/inbox"); }

// Each byte of the data file lands in exactly one message, so the messages joined together give
// inbox_data() again.
std::vector<std::string> KorvanHome::inbox_messages() const {
  const std::string data = inbox_data();
  std::vector<std::string> out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    // The newline belongs to its line. A last line without one runs to the end of the data.
    end = end == std::string::npos ? data.size() : end + 1;
    if (store::is_separator_line(data.data() + start, end - start)) {
      out.emplace_back();
    } else if (out.empty()) {
      out.emplace_back();  // data before the first separator: shown as a message of its own
    }
    out.back().append(data, start, end - start);
    start = end;
  }
  return out;
}

std::vector<store::MessageIndexRecord> KorvanHome::inbox_index() const {
  return testing::decode_index(read_file(dir_ / "mailbox/inbox.idx"));
}

bool KorvanHome::has_settings_cache() const { return fs::exists(dir_ / "rc/korvan.ini"); }

std::string header_value(std::string_view message, std::string_view name) {
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Without this stop, a body line such as "Subject: x" could be taken for a header.
    if (line.empty()) break;  // end of the header
    // The colon must follow directly, so "From" does not match "From-X:". The first header that
    // fits wins.
    if (line.size() > name.size() && line[name.size()] == ':' && iequal_prefix(line, name)) {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      return std::string(line);
    }
    start = end + 1;
  }
  return "";
}

// --- Letters

std::vector<Letter> three_letters() {
  std::vector<Letter> l(3);
  l[0] = {"山田太郎",
          "yamada@example.jp",
          "来週の会議について",
          "",
          {"お疲れさまです。山田です。", "", "定例会議は水曜日の午後二時からです。"},
          "",
          "a1@korvan.test",
          "",
          ""};
  // The line "." alone would end the RETR reply if it were sent without dot-stuffing.
  l[1] = {"鈴木花子",
          "hanako@example.jp",
          "お花見の",
          "お知らせ",
          {"皆さま", ".今年もお花見を計画しています。", "$$$Korvan$$$ は区切りではありません", "."},
          "",
          "b2@korvan.test",
          "",
          ""};
  l[2] = {"佐藤一郎", "ichiro@example.co.jp", "見積書の件", "", {"拝見しました。問題ありません。"},
          "",         "c3@korvan.test",       "",           ""};
  return l;
}

namespace {

// Builds both forms in one place so that they differ just in how name and subject are coded. The
// blank line at the end closes the header, so what a caller appends is body.
std::string header_part(const Letter& l, bool stored) {
  std::string m = "Message-Id: <" + l.id + ">\r\n";
  m += "Date: Sat, 01 Mar 1997 10:00:00 +0900\r\n";
  m += "From: " + (stored ? to_sjis(l.name) : mime_word(l.name)) + " <" + l.address + ">\r\n";
  m += "To: alice@example.jp\r\n";
  if (stored) {
    // Joined without a blank, because white space between two neighbouring encoded words is not
    // part of the text: "お花見の" and "お知らせ" become "お花見のお知らせ".
    m += "Subject: " + to_sjis(l.subject + l.subject_tail) + "\r\n";
  } else {
    m += "Subject: " + mime_word(l.subject) + "\r\n";
    // The leading blank makes this a continuation of the Subject line and not a new header.
    if (!l.subject_tail.empty()) m += " " + mime_word(l.subject_tail) + "\r\n";
  }
  m += l.extra_header;
  m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n";
  return m;
}

bool looks_like_separator(const std::string& line) { return line.rfind("$$$Korvan$$$", 0) == 0; }

}  // namespace

// Dots are left unstuffed here, since stuffing belongs to the transfer. stored_size() adds those
// bytes itself.
std::string wire(const Letter& l) {
  std::string m = header_part(l, false);
  for (const std::string& line : l.body) m += to_jis(line) + "\r\n";
  return m;
}

std::string stored_form(const Letter& l) {
  std::string m = header_part(l, true) + l.injected_stored;
  for (const std::string& line : l.body) {
    // The blank in front keeps a body line from being read as the start of another message.
    m += (looks_like_separator(line) ? " " : "") + to_sjis(line) + "\r\n";
  }
  return m;
}

uint32_t stored_size(const Letter& l) {
  const std::string m = wire(l);
  // The 3 is the final ".\r\n". An injected line counts with its plain length because it is sent
  // without stuffing.
  size_t n = m.size() + l.injected_raw.size() + 3;
  // Each "\n." is a line that gets one more dot when sent. The first line needs no check, as it
  // begins with "Message-Id". For the second of three_letters() this adds 2, and with the 3 above
  // and 1 for the separator-like line the size is the wire length plus 6.
  for (size_t at = m.find("\n."); at != std::string::npos; at = m.find("\n.", at + 1)) ++n;
  for (const std::string& line : l.body) n += looks_like_separator(line) ? 1 : 0;
  // Added as a signed number, so that a negative size_delta makes the size smaller.
  return uint32_t(int(n) + l.size_delta);
}

void expect_inbox_holds(const KorvanHome& home, const std::vector<Letter>& letters) {
  const std::vector<store::MessageIndexRecord> index = home.inbox_index();
  const std::vector<std::string> messages = home.inbox_messages();
  // A failed ASSERT leaves this function but not the test that called it. Both counts are checked
  // first so that the loop cannot index past either list.
  ASSERT_EQ(index.size(), letters.size());
  ASSERT_EQ(messages.size(), letters.size());
  for (size_t i = 0; i < letters.size(); ++i) {
    const Letter& l = letters[i];
    // Adds the letter's id to failures reported inside this round.
    SCOPED_TRACE(l.id);
    EXPECT_EQ(index[i].status, store::status::kUnread);
    EXPECT_EQ(std::string(index[i].name), to_sjis(l.name));
    EXPECT_EQ(std::string(index[i].subject), to_sjis(l.subject + l.subject_tail));
    // header_part() gives every letter the same Date, so one text fits all: the year and seconds
    // are dropped and the hour stays as written.
    EXPECT_EQ(std::string(index[i].date), "01 Mar 10:00");
    EXPECT_EQ(index[i].size, stored_size(l));
    const std::string& m = messages[i];
    // The first line is the separator, which is cut off before the comparison.
    const size_t first_line = m.find("\r\n");
    ASSERT_NE(first_line, std::string::npos);
    EXPECT_EQ(m.substr(first_line + 2), stored_form(l));
  }
}

}  // namespace korvan::testing
