/*
 * Runs one Dovecot process inside a temporary directory that holds its configuration, password
 * file, mail and logs. start() lays out the directory, then start_on() writes the configuration
 * for one port and waits until the server greets there. Tests put mail in as Maildir files and
 * learn what clients did from files alone: session ends from dovecot.log, commands from the rawlog
 * directory. The mailbox and log methods build their paths on dir_, so start() has to come first.
 */
#include "tests/harness/dovecot.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/harness/child.h"
#include "tests/harness/clock.h"
#include "tests/harness/files.h"
#include "tests/harness/ports.h"

namespace korvan::testing {

namespace {

constexpr char kDovecot[] = "/usr/sbin/dovecot";

// Gives `root` and everything under it to uid:gid; false when a change failed.
bool chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
  bool ok = lchown(root.c_str(), uid, gid) == 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    // The call stands before `&& ok` so that entries after a failed one are still changed.
    ok = lchown(e.path().c_str(), uid, gid) == 0 && ok;
  }
  return ok && !ec;
}

}  // namespace

// Root is required because start() and add_message() give files to another user.
bool DovecotServer::installed() { return access(kDovecot, X_OK) == 0 && geteuid() == 0; }

DovecotServer::DovecotServer() = default;

DovecotServer::~DovecotServer() {
  // The server has to be gone before its directory is removed, or it could still write there.
  stop();
  remove_temp_dir(dir_);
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
  // A port found free can be taken before Dovecot binds it, so up to ten are tried. Any failure of
  // start_on() leads to the next attempt, and error_ keeps the reason of the last one.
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
    for (size_t at = conf.find(from); at != std::string::npos; at = conf.find(from, at)) {
      conf.replace(at, from.size(), to);
      // The search goes on behind the inserted text, so a value that contained its own placeholder
      // could not loop for ever.
      at += to.size();
    }
  }
  write_file(dir_ / "dovecot.conf", conf);
  const auto starts = [this] {
    const std::string log = read_file(dir_ / "dovecot.log");
    size_t n = 0;
    for (size_t at = log.find("starting up"); at != std::string::npos;
         at = log.find("starting up", at + 1)) {
      ++n;
    }
    return n;
  };
  // All attempts share the directory and its log, so an earlier one may have left the same words
  // there. Only a count above this one speaks for the new child.
  const size_t started_before = starts();
  pid_ = spawn_child({kDovecot, "-F", "-c", (dir_ / "dovecot.conf").string()}, dir_ / "start.log");
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  const long long end = now_ms() + 15000;
  while (now_ms() < end) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // the port was taken meanwhile
      // waitpid has already reaped the child; forgetting the pid keeps stop() from signalling a
      // process that might reuse the number.
      pid_ = -1;
      error_ = read_file(dir_ / "start.log");
      return false;
    }
    // Dovecot says it is starting up only once its listener holds the
    // port. Until then the port may be another test's, which chose it at
    // the same moment, and a probe would take that server's session.
    if (starts() == started_before) {
      sleep_ms(20);
      continue;
    }
    int fd = connect_local(port, 2);
    if (fd >= 0) {
      // One byte more than recv may fill stays zero, so strncmp sees a terminated string. A
      // greeting that arrives in pieces shorter than the 11 characters compared leads to a new
      // connection after the pause.
      char buf[64] = {};
      ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
      close(fd);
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
  end_child(pid_, 10);
  pid_ = -1;
}

void DovecotServer::add_message(int key, std::string_view bytes) {
  char name[64];
  // Key 7 gives "1600000007.M7P1.korvan-test". The leading numbers have equal width, so name order
  // is key order. A key used twice replaces the earlier file if that one is still in new.
  std::snprintf(name, sizeof name, "%010d.M%dP1.korvan-test", 1600000000 + key, key);
  const fs::path tmp = dir_ / "home/alice/Maildir/tmp" / name;
  write_file(tmp, bytes);
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || chown(tmp.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
    ADD_FAILURE() << "cannot give " << tmp << " to nobody";
  }
  // The file is written and given away in tmp first, and the rename within the Maildir shows it in
  // new in one step, so a half-written message is never listed there.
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

// Rereads the log every 20 ms and compares counts: two logins and one "Disconnected" line mean a
// session is still open. A log without logins counts as finished, and when the 5 s run out it
// returns without reporting it.
void DovecotServer::wait_sessions_ended() const {
  const long long end = now_ms() + 5000;
  while (now_ms() < end) {
    const std::string text = log();
    size_t logins = occurrences(text, "Login: user=");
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
  // The rawlog files may still grow while a session runs.
  wait_sessions_ended();
  struct Session {
    std::string first_stamp;
    std::string name;
    std::vector<std::string> commands;
  };
  std::vector<Session> all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_ / "home/alice/rawlog", ec)) {
    if (e.path().extension() != ".in") continue;
    Session s;
    s.name = e.path().filename().string();
    for (const std::string& line : split_lines(read_file(e.path()))) {
      size_t blank = line.find(' ');
      // A line "1700000000.123456 STAT" gives the stamp and the command "STAT"; a line without a
      // blank has no stamp to split off and is skipped.
      if (blank == std::string::npos) continue;
      if (s.first_stamp.empty()) s.first_stamp = line.substr(0, blank);
      s.commands.push_back(line.substr(blank + 1));
    }
    all.push_back(std::move(s));
  }
  // Stamps are seconds.microseconds of the same width for decades to come.
  std::sort(all.begin(), all.end(), [](const Session& a, const Session& b) {
    // Equal stamps fall back to the file name to keep the order fixed. A session without commands
    // has an empty stamp and sorts first.
    return a.first_stamp != b.first_stamp ? a.first_stamp < b.first_stamp : a.name < b.name;
  });
  std::vector<std::vector<std::string>> out;
  out.reserve(all.size());
  for (Session& s : all) out.push_back(std::move(s.commands));
  return out;
}

std::string DovecotServer::log() const { return read_file(dir_ / "dovecot.log"); }

}  // namespace korvan::testing
