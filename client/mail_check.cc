#include "client/mail_check.h"

#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/connection_failure.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/mail_save.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/folder_append.h"
#include "client/store/store_files.h"
#include "client/text_fields.h"
#include "platform/console/console.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "transport/transport.h"

namespace korvan {
namespace {

// Digits of the STAT count.
constexpr int kCountTextMax = 11;
constexpr unsigned kLogFilePerms = 0600;
// Message numbers are typed with at most four digits: the inbox takes no
// more than this many, and a check leaves the rest on the server.
constexpr int kInboxMessageLimit = 9999;

// The reply line of the session, shared by every command.
char g_reply[kTransportLineBuffer];

// Keys typed since the last look: ESC asks whether to stop (msg::kGiveUpQuestion).
// True for a y; every other key is dropped.
bool stop_requested() {
  while (console::key_waiting()) {
    const uint8_t key = console::read_key();
    if (key == 0) {
      // An extended key: its scan code is no key of its own.
      if (console::key_waiting()) console::read_key();
      continue;
    }
    if (key != kEscKey) continue;
    put_message(msg::kGiveUpQuestion, 0);
    if (wait_for_key("yn") == 'y') return true;
  }
  return false;
}

// The lines of a text file, line ends removed, empty lines left out.
std::vector<std::string> read_log_lines(const std::string& path) {
  std::vector<std::string> lines;
  dos::File f = dos::File::open_read(path, dos::Mode::kText);
  if (!f.ok()) return lines;
  std::string line;
  while (dos::read_whole_line(f, &line)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// The mail log.

void MailLog::load(const std::string& db_path, const std::string& tmp_path) {
  db_path_ = db_path;
  tmp_path_ = tmp_path;
  ids_.clear();
  order_ = read_log_lines(db_path_);
  ids_.insert(order_.begin(), order_.end());
  // A check that did not end normally left mail_log.tmp behind: every id in
  // it belongs to a message that check stored, which is not fetched again.
  const std::vector<std::string> stored = read_log_lines(tmp_path_);
  ids_.insert(stored.begin(), stored.end());
  in_tmp_.clear();
  in_tmp_.insert(stored.begin(), stored.end());
}

bool MailLog::contains(std::string_view id) const { return ids_.count(std::string(id)) != 0; }

bool MailLog::record(std::string_view id) {
  std::string line(id);
  if (in_tmp_.count(line) != 0) return true;  // logged by an earlier check
  line += '\n';
  if (!tmp_.ok()) tmp_ = dos::File::open_append(tmp_path_, dos::Mode::kText, kLogFilePerms);
  if (tmp_.ok()) {
    const uint64_t before = tmp_.tell();
    if (tmp_.write(line) && tmp_.flush()) {
      in_tmp_.insert(std::string(id));
      return true;
    }
    // Put back as it was; the next record opens it again.
    tmp_.close();
    dos::truncate_file(tmp_path_, before);
  }
  report_file_error(kFileAppend, tmp_path_);
  return false;
}

bool MailLog::commit(bool complete) {
  if (tmp_.ok() && !tmp_.close()) {
    report_file_error(kFileAppend, tmp_path_);
    return false;
  }
  if (!dos::name_exists(tmp_path_)) {
    if (!complete || !dos::name_exists(db_path_)) return true;
    return dos::remove_file(db_path_);
  }
  if (!complete) {
    // Messages this check did not look at keep their entries.
    const std::vector<std::string> recorded = read_log_lines(tmp_path_);
    const std::unordered_set<std::string> seen(recorded.begin(), recorded.end());
    std::string missing;
    for (const std::string& id : order_) {
      if (seen.count(id) == 0) missing += id + '\n';
    }
    if (!missing.empty() &&
        !dos::append_with_rollback(tmp_path_, missing, dos::Mode::kText, kLogFilePerms)) {
      report_file_error(kFileAppend, tmp_path_);
      return false;
    }
  }
  if (!dos::replace_file(tmp_path_, db_path_)) {
    report_file_error(kFileCreate, db_path_);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The header scan.

int scan_message_header(int keep, int kill, std::string* message_id) {
  message_id->clear();
  std::vector<const char*> patterns;
  if (kill) {
    for (int n = msg::kFirstKillPattern; n <= msg::kLastKillPattern; ++n) {
      if (message(n)[0] != '\0') patterns.push_back(message(n));
    }
  }
  ReplyReader reader;
  char piece[kTransportLineBuffer];
  bool in_header = true;
  bool id_pending = false;  // continuation lines still belong to the Message-Id
  bool killed = false;
  for (;;) {
    const int n = reader.next(piece);
    if (n == 0) return -1;
    if (reader.terminator()) break;
    if (!in_header) continue;
    if (reader.line_start()) {
      if (n == 2 && !reader.continues() && piece[0] == '\r' && piece[1] == '\n') {
        in_header = false;
        continue;
      }
      if (!is_blank(piece[0])) id_pending = false;
    }
    if (keep) {
      char text[kMessageIdMax + 1];
      if (reader.line_start() && strncasecmp(piece, "Message-Id:", 11) == 0) {
        copy_field_text(text, piece + 11, kMessageIdMax);
        *message_id = text;
        id_pending = true;
      } else if (id_pending) {
        copy_field_text(text, piece, kMessageIdMax - static_cast<int>(message_id->size()));
        *message_id += text;
      }
    }
    // The patterns are sought in the line as received, field name and line
    // end included; one hit is enough.
    for (size_t p = 0; p < patterns.size() && !killed; ++p) {
      if (contains_text(piece, patterns[p], 0)) killed = true;
    }
  }
  if (killed) {
    message_id->clear();
    put_message(msg::kKilled, 1);
    return 2;
  }
  if (!keep) message_id->clear();
  return 0;
}

// ---------------------------------------------------------------------------
// The session.

int pop_open_session() {
  const char* host = g_settings.mail_server_host;
  const int r = transport_open(host, g_settings.mail_server_addr, g_settings.pop3_port);
  if (r == 1) {
    put_message_format(msg::kConnecting, 1, {host});
    // Anything before the greeting, a '-' line too, is passed over.
    bool line_start = true;
    for (;;) {
      if (transport_read_line(g_reply) <= 0) break;
      const bool greeting = line_start && g_reply[0] == '+';
      line_start = !transport_line_continues();
      if (greeting) {
        if (!transport_skip_rest_of_line()) break;
        return 1;
      }
    }
    transport_close();
    return 0;
  }
  end_failed_connection(r, msg::kPopConnectFailed, host);
  return 0;
}

void pop_close_session() {
  // The server deletes the messages marked with DELE only at QUIT, so the
  // inbox goes to the disk first; when it cannot, the connection is closed
  // without QUIT and every message stays on the server.
  if (!finish_inbox_appends()) {
    report_file_error(kFileAppend, make_mailbox_path(store::kInbox));
  } else {
    pop_command("QUIT", "", g_reply);
  }
  transport_close();
}

int pop_login() {
  const char* login =
      g_settings.pop_login_name[0] != '\0' ? g_settings.pop_login_name : g_settings.user_name;
  if (!pop_command("USER", login, g_reply)) {
    put_message_format(msg::kUserRefused, 1, {g_settings.mail_server_host, g_settings.user_name});
    return 0;
  }
  if (!pop_command("PASS", g_settings.pop_password, g_reply)) {
    put_message_format(msg::kPasswordRefused, 1, {g_settings.user_name});
    return 0;
  }
  return 1;
}

int pop_message_count() {
  if (!pop_command("STAT", "", g_reply)) return -1;
  const char* blank = std::strpbrk(g_reply, " \t");
  if (blank == nullptr) return -1;
  char text[kCountTextMax + 1];
  copy_field_text(text, blank + 1, kCountTextMax);
  // A reply with no number is no count: "no mail" would be a guess.
  if (text[0] < '0' || text[0] > '9') return -1;
  long long count = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    count = count * 10 + (*p - '0');
    if (count > INT_MAX) count = INT_MAX;
  }
  return static_cast<int>(count);
}

int pop_retrieve_messages(int count) {
  const bool keep = option1(kKeepOnServer);
  bool kill = false;
  for (int n = msg::kFirstKillPattern; n <= msg::kLastKillPattern; ++n) {
    if (message(n)[0] != '\0') kill = true;
  }
  MailLog log;
  if (keep) log.load(make_rc_path("mail_log.db"), make_rc_path("mail_log.tmp"));

  int stored = 0;
  bool complete = true;  // every message on the server was scanned
  bool log_usable = true;
  const uint64_t held = file_size(make_mailbox_path("inbox.idx")) / store::kIndexRecordSize;
  for (int i = 1; i <= count; ++i) {
    if (stop_requested()) {
      complete = false;
      break;
    }
    if (held + uint64_t(stored) >= kInboxMessageLimit) {
      // Nothing more is fetched or deleted: the rest waits on the server.
      put_message_format(msg::kInboxFull, 1, {kInboxMessageLimit, count - i + 1});
      complete = false;
      break;
    }
    const std::string number = std::to_string(i);
    if (!pop_command("LIST", number.c_str(), g_reply)) return -1;
    if (!check_message_size(g_reply)) {
      complete = false;
      continue;
    }
    put_message_format(msg::kFetchProgress, 1, {i, count});

    std::string id;
    if (keep || kill) {
      if (!pop_command("TOP", (number + " 1").c_str(), g_reply)) return -1;
      const int scan = scan_message_header(keep, kill, &id);
      if (scan < 0) return -1;
      if (scan == 2) {
        if (!pop_command("DELE", number.c_str(), g_reply)) return -1;
        continue;
      }
      if (!id.empty() && log.contains(id)) {
        put_message(msg::kAlreadyFetched, 1);
        // Still on the server, so the new log carries it on.
        if (!log.record(id)) {
          put_message(msg::kNotFetched, 1);
          log_usable = false;
          break;
        }
        continue;
      }
    }

    if (!pop_command("RETR", number.c_str(), g_reply)) return -1;
    if (!store_retrieved_message()) return -1;
    ++stored;
    if (keep) {
      // Logged only now that it is stored: a message that failed to store
      // is fetched by the next check.
      if (!id.empty() && !log.record(id)) {
        log_usable = false;
        break;
      }
    } else if (!pop_command("DELE", number.c_str(), g_reply)) {
      return -1;
    }
  }
  // A log that could not be written is not made the new log: mail_log.db
  // stays as it was rather than lose entries.
  if (keep && log_usable) log.commit(complete);
  return stored;
}

int check_mail() {
  if (g_no_network_mode) {
    put_message(msg::kNoNetworkMode, 1);
    return 0;
  }
  if (!pop_open_session()) return -1;
  if (!pop_login()) {
    put_message(msg::kLoginFailed, 1);
    put_message(msg::kNoNetworkFromNow, 1);
    g_no_network_mode = 1;
    pop_close_session();
    return -1;
  }
  const int count = pop_message_count();
  if (count < 0) {
    pop_close_session();
    return -1;
  }
  if (count == 0) {
    put_message(msg::kNoNewMail, 1);
    pop_close_session();
    return 0;
  }
  put_message_format(msg::kMailCount, 1, {count});
  const int stored = pop_retrieve_messages(count);
  if (stored < 0) {
    pop_close_session();
    return -1;
  }
  put_message(msg::kCheckDone, 1);
  pop_close_session();
  return stored;
}

}  // namespace korvan
