/*
 * Prepares a temporary home for the client program, runs the program in it and reads back what it
 * left. The constructor copies the shipped rc files, the setters rewrite them, and start() passes
 * the directory on through the environment. Settings therefore belong before start() or run(). The
 * inbox methods read the mailbox files afresh on each call, so they show the state at that moment.
 */
#include "tests/harness/korvan_home.h"

#include <cstdio>
#include <sstream>

#include "client/message_ids.h"
#include "client/test_support/store_builder.h"
#include "tests/harness/files.h"

namespace korvan::testing {

std::string shipped_message(int number) {
  std::istringstream in(read_file(fs::path(KORVAN_SHIPPED_RC) / "string.rc.utf8"));
  char key[8];
  std::snprintf(key, sizeof key, "%04d ", number);
  std::string line;
  while (std::getline(in, line)) {
    // Number 12 is looked up as "0012 "; the blank is part of the five characters compared.
    if (line.compare(0, 5, key) != 0) continue;
    size_t a = line.find('"'), b = line.rfind('"');
    // The text runs from the first quote to the last, so quotes inside it survive. A line with
    // fewer than two quotes gives "".
    return a == std::string::npos || a == b ? "" : line.substr(a + 1, b - a - 1);
  }
  return "";
}

KorvanHome::KorvanHome(std::string program)
    : program_(std::move(program)), dir_(make_temp_dir("korvan-home-")) {
  fs::create_directories(dir_ / "rc");
  fs::create_directories(dir_ / "mailbox");
  for (const char* f : {"string.rc", "config.rc"}) {
    fs::copy_file(fs::path(KORVAN_SHIPPED_RC) / f, dir_ / "rc" / f);
  }
}

KorvanHome::~KorvanHome() { remove_temp_dir(dir_); }

void KorvanHome::set_config(const std::string& key, const std::string& value) {
  const fs::path path = dir_ / "rc/config.rc";
  std::vector<std::string> lines = split_lines(read_file(path));
  const std::string set = key + "=";
  bool done = false;
  for (std::string& line : lines) {
    // The first line for the key is replaced whole, even one commented out, so "#PopServer=x"
    // becomes an active setting. The "=" in `set` keeps a key from matching a longer one that
    // begins with it.
    if (starts_with_ignoring_case(line, set) || starts_with_ignoring_case(line, "#" + set)) {
      line = set + value;
      done = true;
      break;
    }
  }
  if (!done) lines.push_back(set + value);
  std::string out;
  // split_lines has cut the line ends, so each line gets CR LF again, whatever it had before.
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
    // A number that is not in the file changes nothing; no line is added for it.
    if (line.compare(0, 5, key) == 0) line = std::string(key) + "\"" + sjis_text + "\"";
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  write_file(path, out);
}

void KorvanHome::set_sock_delay(int seconds) {
  write_file(dir_ / "wattcp.cfg", "SOCKDELAY=" + std::to_string(seconds) + "\n");
  net_wait_ = seconds;
}

std::map<std::string, std::string> KorvanHome::environment() const {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm"}, {"KORVAN", dir_.string()}};
  // The file exists only after set_sock_delay(); before that neither variable for the network wait
  // is set.
  if (fs::exists(dir_ / "wattcp.cfg")) env["WATTCP_CFG"] = (dir_ / "wattcp.cfg").string();
  if (net_wait_ > 0) env["KORVAN_NET_WAIT"] = std::to_string(net_wait_);
  return env;
}

std::unique_ptr<PtySession> KorvanHome::start(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {program_};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<PtySession>(argv, environment());
}

KorvanHome::Run KorvanHome::run(const std::vector<std::string>& args, const std::string& password,
                                int seconds) const {
  std::unique_ptr<PtySession> s = start(args);
  // The password is typed only once its prompt has shown. If that takes more than 10 s nothing is
  // sent, and the wait for the exit follows all the same. These 10 s come on top of `seconds`.
  if (!password.empty() && s->wait_for(shipped_message(msg::kPopPasswordPrompt), 10))
    s->send(password + "\r");
  Run r;
  // The output is fetched after this wait so that it can include what the program prints while
  // ending.
  r.exit_code = s->wait_exit(seconds);
  r.output = s->output();
  return r;
}

std::string KorvanHome::inbox_data() const { return read_file(dir_ / "mailbox/inbox"); }

std::vector<std::string> KorvanHome::inbox_messages() const {
  const std::string data = inbox_data();
  std::vector<std::string> out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    // `end` lies behind the LF, or at the end of the data when the last line has none, so the
    // messages joined together give back the file byte for byte.
    end = end == std::string::npos ? data.size() : end + 1;
    // Data before the first separator shows as a message of its own.
    if (store::is_separator_line(data.data() + start, end - start) || out.empty()) {
      out.emplace_back();
    }
    out.back().append(data, start, end - start);
    start = end;
  }
  return out;
}

std::vector<store::MessageIndexRecord> KorvanHome::inbox_index() const {
  return decode_index(read_file(dir_ / "mailbox/inbox.idx"));
}

bool KorvanHome::has_settings_cache() const { return fs::exists(dir_ / "rc/korvan.ini"); }
}  // namespace korvan::testing
