// The POP3 mail check: one session over the transport that fetches new mail
// into the inbox, and the mail log of Message-Ids that keeps a message left
// on the server from being fetched twice.
//
// The per-message routines (size test, header scan, storing) are in
// client/mail_save.h.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/dos/file.h"

namespace korvan {

// The whole mail check from the menus and the start-up: the number of
// messages fetched, or -1 on failure.
int check_mail();

// The loop over messages 1..count: LIST, the size test, TOP and the header
// scan when messages stay on the server or kill patterns are set, RETR and
// the store, DELE. The number stored (an ESC answered with y, or a mail log
// that cannot be written, ends the loop early and normally); -1 when a
// command failed or a message could not be stored. Without a failure and
// with messages kept on the server, the mail log is replaced at the end.
int pop_retrieve_messages(int count);
// Connects (msg::kConnecting) and waits for the greeting. 1 or 0. On 0 the
// connection is closed; a failed connect prints msg::kPopConnectFailed and, for a
// transport result of 0, msg::kNoNetworkFromNow and sets the no-network mode.
int pop_open_session();
// QUIT (its reply read, whatever it is) and the close. Once per session.
void pop_close_session();
// USER and PASS. 1 or 0 (msg::kUserRefused or msg::kPasswordRefused printed).
int pop_login();
// STAT: the count of messages; -1 when refused, unreadable, or without a
// number after the "+OK".
int pop_message_count();
// Sends "command argument" (or the command alone when the argument is
// empty) and reads up to its status line into `line` (kTransportLineBuffer
// bytes). Lines before it that begin with neither '+' nor '-', and the rest
// of an over-long line, are passed over. 1 for a '+' line; 0 for a '-' line
// (shown, then msg::kCommandFailed with the command), a failed send or read, or an
// argument holding a line end (msg::kCommandFailed: it would be a second command).
int pop_command(const char* command, const char* argument, char* line);

// The Message-Ids of messages already fetched, in the settings directory:
// mail_log.db holds those of the last check that ended normally, and
// mail_log.tmp gathers those of the running check (and of a check that
// ended in failure, whose stored messages carry over). Both are text files
// of one Message-Id a line.
class MailLog {
 public:
  // Reads mail_log.db and a mail_log.tmp left by an earlier check once (a
  // missing file is an empty log).
  void load(const std::string& db_path, const std::string& tmp_path);
  // True when `id` is a whole line of either file.
  bool contains(std::string_view id) const;
  // Appends `id` to mail_log.tmp. False when it cannot be appended (the file
  // error is reported).
  bool record(std::string_view id);
  // The normal end of a check. The new mail_log.db is mail_log.tmp; when the
  // check did not scan every message on the server (`complete` false), the
  // old entries that mail_log.tmp lacks are added first, so messages fetched
  // before are not fetched again. The file is replaced by rename, never
  // deleted first. Without mail_log.tmp a complete check leaves no log (the
  // server holds no logged message) and an incomplete one keeps the old log.
  // False when a step failed; mail_log.db is then as it was.
  bool commit(bool complete);

 private:
  std::string db_path_;
  std::string tmp_path_;
  std::vector<std::string> order_;  // the entries of mail_log.db in file order
  std::unordered_set<std::string> ids_;
  std::unordered_set<std::string> in_tmp_;  // the ids mail_log.tmp holds
  dos::File tmp_;  // mail_log.tmp, open for appending from the first record on
};

}  // namespace korvan
