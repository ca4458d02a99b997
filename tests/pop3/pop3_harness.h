// What the whole-program POP3 tests share: a throwaway Dovecot on
// 127.0.0.1, the scripted fault server, a raw POP3 client that looks at the
// server from outside, a korvan home made from the shipped settings, and
// readers of the inbox that korvan writes. KORVAN_KEEP_TEST_DIRS=1 keeps
// the servers' and homes' directories for a look after a failure.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/store/records.h"
#include "tests/pty_session.h"

namespace korvan::testing {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);
// A new empty directory in `parent` (default: the temporary directory);
// empty on failure.
fs::path make_temp_dir(const std::string& prefix, const fs::path& parent = {});

// A port in 1024-9999 on which nothing listens on 127.0.0.1 right now.
int free_port();

// Conversions by the C library's iconv, independent of the client's own
// code: UTF-8 to ISO-2022-JP (ending in ASCII) and to Shift_JIS (CP932).
std::string to_jis(std::string_view utf8);
std::string to_sjis(std::string_view utf8);
std::string sjis_to_utf8(std::string_view sjis);
// One MIME encoded word holding `utf8` as ISO-2022-JP, base64.
std::string mime_word(std::string_view utf8);

// Message `number` of the shipped message table, in UTF-8, as the terminal
// shows it ("" when there is no such entry).
std::string shipped_message(int number);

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

// The scripted POP3 server of tests/fault_pop3_server.py as our child: one
// session, then it ends by itself.
class FaultServer {
 public:
  FaultServer();
  ~FaultServer();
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

// A korvan home (KORVAN=) with rc/ copied from the shipped files and an
// empty mailbox/, set up for a POP3 server on 127.0.0.1.
class KorvanHome {
 public:
  KorvanHome();
  ~KorvanHome();
  const fs::path& dir() const { return dir_; }

  // Sets a config.rc key (its line replaced in place, an unset '#Key='
  // line taken, or the line appended).
  void set_config(const std::string& key, const std::string& value);
  // Points the home at 127.0.0.1:`port`, user alice.
  void use_server(int port);
  // Sets message `number` of rc/string.rc to `sjis_text`.
  void set_message(int number, const std::string& sjis_text);
  // SOCKDELAY of the WATTCP kit for runs from now on (a file named by
  // WATTCP_CFG).
  void set_sock_delay(int seconds);

  std::map<std::string, std::string> environment() const;
  // Starts korvan with `args` on a pty.
  std::unique_ptr<PtySession> start(const std::vector<std::string>& args) const;
  struct Run {
    int exit_code = -1;  // -1: did not end in time
    std::string output;  // the terminal's UTF-8 text
  };
  // Runs korvan with `args`, typing `password` at the password prompt when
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
  fs::path dir_;
};

// A letter as a Japanese mailer sends it: ISO-2022-JP body, From and
// Subject as MIME encoded words, CR LF lines, a fixed Date.
struct Letter {
  std::string name;  // display name (UTF-8)
  std::string address;
  std::string subject;            // UTF-8, one encoded word
  std::string subject_tail;       // "" or a second word on a continuation line
  std::vector<std::string> body;  // UTF-8 lines, sent as ISO-2022-JP
  std::string extra_header;       // raw header lines with CR LF, or ""
  std::string id;                 // Message-Id without the angle brackets
  // A raw line (with its line end) that the server puts first in the body
  // without dot-stuffing, and the line the inbox must hold for it.
  std::string injected_raw;
  std::string injected_stored;
  // How far the index record's size is from the wire count: the line
  // reader drops the LF of a CR LF split at its 1000-byte limit.
  int size_delta = 0;
};

// Three letters; the second has a body line starting with '.' and one that
// looks like a separator line, and a folded Subject.
std::vector<Letter> three_letters();
// The message file (without any injected line).
std::string wire(const Letter& letter);
// What the inbox holds for the letter after its separator line: header
// fields decoded to Shift_JIS (a folded Subject joined), body converted.
std::string stored_form(const Letter& letter);
// The size the index record counts: the RETR reply as sent, dot-stuffing
// and the final "." line included, plus one for each protected line.
uint32_t stored_size(const Letter& letter);

// Asserts (gtest) that the inbox holds exactly `letters`, in order, each
// complete with its index record (unread, name, subject, date, size).
void expect_inbox_holds(const KorvanHome& home, const std::vector<Letter>& letters);

// The value of header `name` (case-insensitive, without folding) in a
// message as stored or sent; "" when absent.
std::string header_value(std::string_view message, std::string_view name);

}  // namespace korvan::testing
