// Sending the outbox over SMTP.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "client/store/folder_reader.h"
#include "client/store/folder_rewrite.h"
#include "platform/dos/env.h"

namespace korvan {

// Sends outbox messages first..last over one connection; the number sent,
// counted from the first (0 in no-network mode or when none was sent).
// Messages already marked sent are skipped and count as sent.
//
// One transaction per message; the first message that fails ends the run
// (msg::kSendingStopped; no RSET). A message is marked 'S' in the outbox as soon as
// the server has accepted it, so a run that breaks off later, or callers
// that cannot mark and move, never make the next run send it again.
int send_outbox_messages(int first, int last);

// Connects to the SMTP server (smtp_server_host, else mail_server_host) and
// says HELO. 1 ready; 0 failed: the connection is closed again. A failed
// connection shows msg::kSmtpConnectFailed and, for a transport result of 0,
// msg::kNoNetworkFromNow and sets the no-network mode; a greeting other than 220 shows
// msg::kSmtpNoGreeting.
int smtp_open_session();
// QUIT (its reply read; a mismatch shows msg::kReplyError), then the close.
// After a failed write inside DATA only the close: the server would take
// QUIT for message text, and never answers it.
void smtp_close_session();

// Sends `command` (nothing when empty) and reads up to the final reply line
// into `reply` (kTransportLineBuffer bytes). 1 when its code is `code` (any
// code when empty; any 2xx code when `code` is "250"); 0 on another code
// (msg::kReplyError with the command, then the reply, shown), a failed send or
// read, or a command holding a line end.
int smtp_command(const char* command, const char* code, char* reply);

// One transaction: MAIL FROM, RCPT TO for each line of the recipient file,
// DATA, the message file's text (the header without its Bcc: field and an
// empty X-Attachments: line, the header end marker turned into the X-Mailer
// line), the attachment file's text when it exists, and ".". 1 when the
// server accepted the message; 0 otherwise. A failed write inside DATA ends
// the transaction without ".", so the server drops the message.
int smtp_send_message(const std::string& message_path, const std::string& rcpt_path,
                      const std::string& attach_path);

// --- Pieces of the session, exposed for their tests.

// The Date: value a sent message gets when it has none:
// "Sat, 26 Dec 2026 20:54:31 +0900".
std::string rfc5322_date(const dos::LocalTime& t);
// The Message-Id: value a sent message gets when it has none:
// "<time.pid.counter@domain>", the domain taken from the From: field (else
// the from-address setting, else "localhost").
std::string make_message_id(const dos::LocalTime& t, int pid, uint32_t counter,
                            const std::string& domain);
// Counts the Message-Ids of the run from 1 again (tests).
void reset_message_id_counter();

// A reply line: three decimal digits followed by a blank, a '-' or the
// line's end. Anything else ("2500 ok", "hello") is a protocol failure.
bool is_reply_line(const char* line);
// A reply line whose fourth byte is not '-'. A continuation piece of an
// over-long line never is one.
bool is_final_reply_line(const char* line);
// The reply code test of smtp_command.
bool reply_code_matches(const char* code, const char* line);

// How long the reply to "." may take. A server may check the content for
// minutes before it answers; a message it accepted and the client gave up
// on would be sent again by the next run.
inline constexpr int kDotReplyWaitSeconds = 600;
// kDotReplyWaitSeconds, unless the environment variable
// KORVAN_SMTP_DOT_WAIT holds a number of seconds 1..600 (a seam for the
// whole-program tests).
int dot_reply_wait_seconds();

// One line of the message as it goes on the wire: a line end added when it
// has none, each CR not part of the line end made a blank and each NUL
// dropped (neither may end or cut a line on the wire), then converted to
// ISO-2022-JP with leading dots doubled and lines longer than 250 bytes
// broken (folded for a header line).
std::string smtp_wire_text(std::string_view line, bool header);

// Copies messages of a folder out in ascending order with one pass over its
// data file, so a run over n queued messages reads the outbox once rather
// than n times. The first message taken goes through extract_messages (a
// move a crash left half done is finished, the free space is checked);
// each message comes out as extract_messages writes it without hiding.
class FolderCursor {
 public:
  // Finishes a move of the folder left half done by a crash: the cursor's
  // user reads and marks the folder through paths() without checking again.
  explicit FolderCursor(std::string folder);
  const store::FolderPaths& paths() const { return paths_; }
  // Appends message n, which must come after the last one taken, to `path`
  // (text mode). A message the folder does not have appends nothing. 1
  // done; 0 failed (reported).
  int extract(int n, const std::string& path);

 private:
  // Reads on until message n begins (its separator read); false at the end.
  bool seek(int n);

  std::string folder_;
  store::FolderPaths paths_;
  store::FolderReader reader_;
  bool open_ = false;
  int taken_ = 0;
};

// A bare address fit for MAIL FROM or RCPT TO: 1..254 bytes, no control
// byte, no blank outside a quoted part, no '<' or '>'.
bool is_envelope_address(std::string_view address);

}  // namespace korvan
