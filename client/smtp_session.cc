// The SMTP session: one connection for a run of outbox messages, one
// transaction each. Each step is a function that sends a command and reads
// its reply (smtp_command); a run stops at the first message that fails.
#include "client/smtp_session.h"

#include <strings.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "client/addresses.h"
#include "client/build_variant.h"
#include "client/code_conversion.h"
#include "client/command_line.h"
#include "client/connection_failure.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/folder_ops.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/smtp_envelope.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "client/text_fields.h"
#include "platform/console/console.h"
#include "platform/dos/env.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "transport/transport.h"

namespace korvan {
namespace {

constexpr char kMailerLine[] = "X-Mailer: Korvan v2.3\n\n";
constexpr int kAttachmentValueMax = 128;
constexpr int kFromFieldMax = 256;
// The longest forward or reverse path of RFC 5321 is 256 bytes with its
// angle brackets.
constexpr size_t kEnvelopeAddressMax = 254;
constexpr uint16_t kDefaultSmtpPort = 25;
// Far more lines than any reply of a real server has.
constexpr int kReplyLinesMax = 1000;

// Set when a write inside DATA failed: the server still waits for text, so
// the session ends without QUIT.
bool g_data_broken = false;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The strings a send works in, kept from message to message for their
// room: a run sends one text after another, a line at a time.
struct SendBuffers {
  std::string pending;  // DATA text not yet sent
  std::string clean;    // a line with its line end set right, before the conversion
  std::string field;    // an added header line
  std::string line;     // a line read from a file
  std::string address, folded;
  std::string command;  // an envelope command
};
SendBuffers& send_buffers() {
  static SendBuffers buffers;
  return buffers;
}

// "VERB:<address>", in the send's kept buffer.
const char* envelope_command(std::string_view verb, std::string_view address) {
  std::string& command = send_buffers().command;
  command.assign(verb).append("<").append(address).append(">");
  return command.c_str();
}

void append_smtp_wire_text(std::string& out, std::string& clean, std::string_view line,
                           bool header);
void append_rfc5322_date(std::string& out, const dos::LocalTime& t);
void append_message_id(std::string& out, const dos::LocalTime& t, int pid, uint32_t counter,
                       std::string_view domain);

// A server's line as the terminal may show it: control bytes as '?'.
std::string shown_reply(const char* reply) { return shown_outside_text(reply); }

// transport_read_line, retried after waits that ran out until `wait`
// seconds have passed since `start` (0: the transport's own wait only). A
// read that fails at once has met a closed connection and is not retried.
int read_line_within(char* buffer, int wait, uint32_t start) {
  for (;;) {
    const uint32_t before = console::now_seconds();
    const int n = transport_read_line(buffer);
    if (n > 0 || wait <= 0) return n;
    const uint32_t after = console::now_seconds();
    if (after == before || after - start >= static_cast<uint32_t>(wait)) return 0;
  }
}

enum class ReplyRead { kOk, kFailed, kMalformed };

// Reads up to the final reply line; its first piece stays in `reply`. A
// reply that never ends (a server sending "250-" lines without end) fails
// after kReplyLinesMax pieces instead of holding the client for ever; a
// line that is no reply line fails at once (kMalformed, the line in
// `reply`).
ReplyRead read_reply(char* reply, int wait) {
  const uint32_t start = console::now_seconds();
  bool line_start = true;
  for (int pieces = 0; pieces < kReplyLinesMax; ++pieces) {
    if (read_line_within(reply, wait, start) <= 0) return ReplyRead::kFailed;
    if (line_start && !is_reply_line(reply)) return ReplyRead::kMalformed;
    const bool final_line = line_start && is_final_reply_line(reply);
    line_start = !transport_line_continues();
    if (!final_line) continue;
    return transport_skip_rest_of_line() ? ReplyRead::kOk : ReplyRead::kFailed;
  }
  return ReplyRead::kFailed;
}

int smtp_command_within(const char* command, const char* code, char* reply, int wait) {
  // An empty command sends nothing: the wait for the greeting.
  if (command[0] != '\0') {
    const CommandSend sent = send_command_line(command, nullptr, reply);
    if (sent == CommandSend::kRefused) {
      put_message_format(msg::kReplyError, 1, {command});
      return 0;
    }
    if (sent == CommandSend::kFailed) return 0;
  }
  const ReplyRead got = read_reply(reply, wait);
  if (got == ReplyRead::kFailed) return 0;
  if (got == ReplyRead::kOk && reply_code_matches(code, reply)) return 1;
  put_message_format(msg::kReplyError, 1, {command});
  put_text(shown_reply(reply), 1);
  return 0;
}

// The sender: from_address's bare address, else the POP login, else the
// user name. False when from_address holds no valid address (reported).
bool sender_address(std::string* sender) {
  if (g_settings.from_address[0] != '\0') {
    char bare[sizeof g_settings.from_address];
    if (!extract_mail_address(bare, g_settings.from_address)) return false;
    *sender = bare;
  } else if (g_settings.pop_login_name[0] != '\0') {
    *sender = g_settings.pop_login_name;
  } else {
    *sender = g_settings.user_name;
  }
  return true;
}

// An address that may not go into the envelope: msg::kBadAddress and the address.
void report_envelope_address(const std::string& address) {
  put_message(msg::kBadAddress, 1);
  put_text(shown_reply(address.c_str()), 1);
}

bool send_recipients(const std::string& rcpt_path, char* reply) {
  dos::File rcpt = dos::File::open_read(rcpt_path, dos::Mode::kText);
  if (!rcpt.ok()) {
    report_file_error(kFileOpen, rcpt_path);
    return false;
  }
  SendBuffers& buffers = send_buffers();
  std::string& line = buffers.line;
  std::string& address = buffers.address;
  std::string& folded = buffers.folded;
  // An address reached twice (an alias in To: and in Bcc:) gets one RCPT
  // TO; addresses are compared without case.
  std::set<std::string> given;
  while (dos::read_whole_line(rcpt, &line)) {
    address.resize(line.size() + 1);
    address.resize(static_cast<size_t>(
        copy_field_text(address.data(), line.c_str(), static_cast<int>(line.size()))));
    if (address.empty()) continue;
    if (!is_envelope_address(address)) {
      report_envelope_address(address);
      return false;
    }
    folded = address;
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!given.insert(folded).second) continue;
    if (!smtp_command(envelope_command("RCPT TO:", address), "250", reply)) return false;
  }
  return true;
}

// The DATA text goes out in pieces of about kDataChunk bytes, not a write
// per line; the running count of bytes is shown after every line. Over a
// line that echoes, each text goes at once and its echo, one line per line
// end, is read and dropped before the next: the strict reply reader after
// "." then meets the server's reply, not an echo. A failed echo read fails
// the text as a failed write does, so no "." follows a text the server may
// have only in part.
class DataWriter {
 public:
  DataWriter() { pending_.clear(); }
  bool send(std::string_view text) {
    pending_ += text;
    return went_in(pending_.size() - text.size());
  }
  // One line of a file, as smtp_wire_text gives it.
  bool send_line(std::string_view line, bool header) {
    const size_t at = pending_.size();
    append_smtp_wire_text(pending_, send_buffers().clean, line, header);
    return went_in(at);
  }
  // Sends what is held back. False when the write failed: the server has
  // only part of the text, and no "." may follow.
  bool flush() {
    if (pending_.empty()) return true;
    const int n = transport_send_text(pending_.c_str());
    pending_.clear();
    if (n > 0) return true;
    g_data_broken = true;
    return false;
  }
  // Ends the line of the running count.
  void end_count() {
    if (shown_) put_crlf();
    shown_ = false;
  }

 private:
  // The text put into pending_ from `at` on is counted, and sent when it
  // is time.
  bool went_in(size_t at) {
    const char* p = pending_.data() + at;
    const char* const end = pending_.data() + pending_.size();
    // As the transport sends it: every LF as CR LF.
    counted_ += static_cast<unsigned long>(end - p);
    int line_ends = 0;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr) {
      ++line_ends;
      ++p;
    }
    counted_ += static_cast<unsigned long>(line_ends);
    if (echoes_) {
      char echo[kTransportLineBuffer];
      if (!flush()) return false;
      if (!drop_echo_lines(echo, line_ends)) {
        g_data_broken = true;
        return false;
      }
    } else if (pending_.size() >= kDataChunk && !flush()) {
      return false;
    }
    if (!g_voice_mode) {
      put_char('\r');
      put_text(std::to_string(counted_), 0);
      shown_ = true;
    }
    return true;
  }

  static constexpr size_t kDataChunk = 4096;
  const bool echoes_ = line_echoes();
  std::string& pending_ = send_buffers().pending;
  unsigned long counted_ = 0;
  bool shown_ = false;
};

// An address field (To:, Cc:, Reply-To:) whose value holds nothing.
bool is_empty_address_field(const std::string& line) {
  for (const char* name : {"To:", "Cc:", "Reply-To:"}) {
    if (!starts_with_ignoring_case(line, name)) continue;
    const size_t skip = std::strlen(name);
    char value[2];
    return copy_field_text(value, line.c_str() + skip, 1) == 0;
  }
  return false;
}

// The domain of the first address of a From: value; empty when it has none
// that could stand in a Message-Id.
std::string from_domain(const char* from) {
  char item[kFromFieldMax + 1];
  next_address_item(item, from, kFromFieldMax);
  char address[kFromFieldMax + 1];
  if (!extract_mail_address(address, item)) return {};
  const char* at = std::strrchr(address, '@');
  if (at == nullptr || at[1] == '\0') return {};
  for (const char* p = at + 1; *p != '\0'; ++p) {
    const char c = *p;
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.';
    if (!ok) return {};
  }
  return at + 1;
}

uint32_t g_message_id_counter = 0;

bool send_message_text(const std::string& message_path, DataWriter& out) {
  dos::File file = dos::File::open_read(message_path, dos::Mode::kText);
  if (!file.ok()) {
    report_file_error(kFileOpen, message_path);
    return false;
  }
  const std::string_view marker = message(msg::kHeaderEndMarker);
  bool in_header = true;
  bool in_bcc = false;
  bool has_date = false;
  bool has_message_id = false;
  std::string domain;
  // An empty address field is held back: a continuation line after it
  // would give it an address after all.
  std::string held_empty_field;
  std::string& line = send_buffers().line;
  while (dos::read_whole_line(file, &line)) {
    if (in_header && !held_empty_field.empty()) {
      if (is_blank(line[0]) && !out.send_line(held_empty_field, true)) return false;
      held_empty_field.clear();
    }
    if (in_header) {
      const bool at_marker = !marker.empty() && line.compare(0, marker.size(), marker) == 0;
      // The Bcc: field stays in the envelope only, with every line the
      // envelope takes for a part of it: folded lines, and lines without a
      // ':' (a wrapped address that lost its indent).
      if (in_bcc && !at_marker && (is_blank(line[0]) || line.find(':') == std::string::npos)) {
        continue;
      }
      in_bcc = starts_with_ignoring_case(line, "Bcc:");
      if (in_bcc) continue;
      if (starts_with_ignoring_case(line, "X-Attachments:")) {
        char value[kAttachmentValueMax + 1];
        if (copy_field_text(value, line.c_str() + 14, kAttachmentValueMax) == 0) continue;
      }
      if (at_marker) {
        in_header = false;
        // Receivers require a Date:, and a Message-Id: is what keeps a
        // keep-on-server client from fetching the message twice.
        if (domain.empty()) domain = from_domain(g_settings.from_address);
        if (domain.empty()) domain = "localhost";
        const dos::LocalTime now = dos::local_now();
        std::string& field = send_buffers().field;
        if (!has_date) {
          field = "Date: ";
          append_rfc5322_date(field, now);
          field += '\n';
          if (!out.send(field)) return false;
        }
        if (!has_message_id) {
          field = "Message-Id: ";
          append_message_id(field, now, dos::process_id(), ++g_message_id_counter, domain);
          field += '\n';
          if (!out.send(field)) return false;
        }
        if (!out.send(kMailerLine)) return false;
        continue;
      }
      if (starts_with_ignoring_case(line, "Date:")) has_date = true;
      if (starts_with_ignoring_case(line, "Message-Id:")) has_message_id = true;
      if (starts_with_ignoring_case(line, "From:")) domain = from_domain(line.c_str() + 5);
      if (is_empty_address_field(line)) {
        held_empty_field = line;
        continue;
      }
    }
    if (!out.send_line(line, in_header)) return false;
  }
  return true;
}

bool send_attachment_text(const std::string& attach_path, DataWriter& out) {
  dos::File file = dos::File::open_read(attach_path, dos::Mode::kText);
  if (file.status() == dos::Status::kNotFound) return true;
  if (!file.ok()) {
    report_file_error(kFileOpen, attach_path);
    return false;
  }
  std::string& line = send_buffers().line;
  while (dos::read_whole_line(file, &line)) {
    if (!out.send_line(line, false)) return false;
  }
  return true;
}

// Clears a line kept up for a check after the send: the close then ends it.
void release_kept_line() {
  if (build_variant().line_keeping.release != nullptr) build_variant().line_keeping.release();
}

// 1 when outbox message i is marked sent in the index at `index_path`.
bool already_sent(const std::string& index_path, int i) {
  dos::File index = dos::File::open_read(index_path, dos::Mode::kBinary);
  if (!index.ok() || !index.seek(uint64_t(i - 1) * store::kIndexRecordSize)) return false;
  return index.get_byte() == store::status::kSent;
}

// Creates an empty temporary file exclusively; its name in `path`.
bool make_temp_file(std::string* path, const char* base) {
  dos::File file = create_temp_file(path, base, dos::Mode::kText);
  if (file.ok() && file.close()) return true;
  report_file_error(kFileCreate, *path);
  return false;
}

// Sends outbox message i (the run's address book in `book`): 1 accepted, 0
// failed, -1 not extracted.
int send_one(FolderCursor& outbox, int i, std::optional<AddressBook>& book) {
  // The send's copy has a name of its own: after a crash it must not be
  // offered as a leftover draft and queued a second time.
  std::string message_path;
  if (!make_temp_file(&message_path, "smtpmsg")) return -1;
  if (!outbox.extract(i, message_path)) {
    dos::remove_file(message_path);
    return -1;
  }
  std::string rcpt_path, attach_path;
  int result = 0;
  dos::File rcpt = create_temp_file(&rcpt_path, "rcpt", dos::Mode::kText);
  if (!rcpt.ok()) {
    report_file_error(kFileCreate, rcpt_path);
    rcpt_path.clear();
  } else if (make_temp_file(&attach_path, "attach")) {
    result = collect_recipients(message_path, rcpt, attach_path, book) &&
             confirm_send_size(message_path, attach_path) &&
             smtp_send_message(message_path, rcpt_path, attach_path);
  } else {
    attach_path.clear();
    rcpt.close();
  }
  dos::remove_file(message_path);
  if (!rcpt_path.empty()) dos::remove_file(rcpt_path);
  if (!attach_path.empty()) dos::remove_file(attach_path);
  return result;
}

}  // namespace

bool is_reply_line(const char* line) {
  if (!is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2])) return false;
  const char c = line[3];
  return c == ' ' || c == '-' || c == '\0' || c == '\r' || c == '\n';
}

bool is_final_reply_line(const char* line) { return is_reply_line(line) && line[3] != '-'; }

bool reply_code_matches(const char* code, const char* line) {
  if (code[0] == '\0') return true;
  // A 251 ("will forward") or any other 2xx is a success.
  if (std::strcmp(code, "250") == 0) return line[0] == '2';
  return std::strncmp(code, line, 3) == 0;
}

int dot_reply_wait_seconds() {
  static const std::string name = "KORVAN_SMTP_DOT_WAIT";
  const std::optional<std::string> text = dos::get_env(name);
  if (!text) return kDotReplyWaitSeconds;
  int seconds = 0;
  const char* end = text->data() + text->size();
  const auto [at, error] = std::from_chars(text->data(), end, seconds);
  if (error != std::errc() || at != end || seconds < 1 || seconds > kDotReplyWaitSeconds) {
    return kDotReplyWaitSeconds;
  }
  return seconds;
}

namespace {

void append_smtp_wire_text(std::string& out, std::string& clean, std::string_view line,
                           bool header) {
  const size_t body = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
  clean.resize(body + 1);
  char* p = clean.data();
  for (const char* s = line.data(); s != line.data() + body; ++s) {
    const char c = *s;
    if (c == '\0') continue;
    *p++ = c == '\r' || c == '\n' ? ' ' : c;
  }
  *p++ = '\n';
  clean.resize(static_cast<size_t>(p - clean.data()));
  append_sjis_to_iso2022jp(out, clean, header ? kJisForSmtp | kJisFoldBreaks : kJisForSmtp);
}

void append_rfc5322_date(std::string& out, const dos::LocalTime& t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d",
                kDays[(t.wday % 7 + 7) % 7], t.day, kMonths[((t.month - 1) % 12 + 12) % 12], t.year,
                t.hour, t.minute, t.second, t.utc_offset_minutes < 0 ? '-' : '+', offset / 60 % 100,
                offset % 60);
  out += text;
}

void append_message_id(std::string& out, const dos::LocalTime& t, int pid, uint32_t counter,
                       std::string_view domain) {
  char head[64];
  std::snprintf(head, sizeof head, "<%lld.%d.%lu@", static_cast<long long>(t.epoch_seconds), pid,
                static_cast<unsigned long>(counter));
  out += head;
  out += domain;
  out += '>';
}

}  // namespace

std::string smtp_wire_text(std::string_view line, bool header) {
  std::string text, clean;
  append_smtp_wire_text(text, clean, line, header);
  return text;
}

std::string rfc5322_date(const dos::LocalTime& t) {
  std::string text;
  append_rfc5322_date(text, t);
  return text;
}

std::string make_message_id(const dos::LocalTime& t, int pid, uint32_t counter,
                            const std::string& domain) {
  std::string id;
  append_message_id(id, t, pid, counter, domain);
  return id;
}

void reset_message_id_counter() { g_message_id_counter = 0; }

bool is_envelope_address(std::string_view address) {
  if (address.empty() || address.size() > kEnvelopeAddressMax) return false;
  bool quoted = false;
  for (const char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '<' || c == '>') return false;
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) return false;
  }
  return !quoted;
}

bool FolderCursor::seek(int n) {
  while (reader_.separators() < n) {
    if (!reader_.next()) return false;
  }
  return true;
}

FolderCursor::FolderCursor(std::string folder)
    : folder_(std::move(folder)), paths_(ready_folder_paths(folder_.c_str())) {}

int FolderCursor::extract(int n, const std::string& path) {
  if (n <= taken_) return 0;
  if (taken_ == 0) {
    if (!extract_messages(paths_, n, n, path, 0)) return 0;
    taken_ = n;
    return 1;
  }
  if (!open_) {
    // The reader starts at the folder's beginning when a later message is
    // asked for: a run of one message reads the outbox once.
    if (reader_.open(paths_.data) != dos::Status::kOk) {
      report_file_error(kFileOpen, paths_.data);
      return 0;
    }
    open_ = true;
  }
  taken_ = n;
  dos::File out = dos::File::open_append(path, dos::Mode::kText, 0600);
  if (!out.ok()) {
    report_file_error(kFileAppend, path);
    return 0;
  }
  bool wrote = true;
  bool ended = false;  // the next separator or the end of the text was met
  if (seek(n)) {
    while (wrote && reader_.next()) {
      if (reader_.is_separator()) {
        ended = true;
        break;
      }
      wrote = out.write(reader_.piece(), reader_.length());
    }
  }
  if (!out.close() || !wrote) {
    report_file_error(kFileAppend, path);
    return 0;
  }
  // A message that runs into text the reader cannot see would pass for whole.
  if (!ended && (reader_.read_failed() || reader_.text_after_ctrl_z())) {
    report_file_error(kFileOpen, reader_.path());
    return 0;
  }
  return 1;
}

int smtp_command(const char* command, const char* code, char* reply) {
  return smtp_command_within(command, code, reply, 0);
}

int smtp_open_session() {
  g_data_broken = false;
  const bool own_host = g_settings.smtp_server_host[0] != '\0';
  const char* host = own_host ? g_settings.smtp_server_host : g_settings.mail_server_host;
  const uint32_t address = own_host ? g_settings.smtp_server_addr : g_settings.mail_server_addr;
  const uint16_t port = g_settings.smtp_port != 0 ? g_settings.smtp_port : kDefaultSmtpPort;
  const int opened = transport_open(host, address, port);
  if (opened == 1) {
    put_message_format(msg::kConnecting, 1, {host});
    char reply[kTransportLineBuffer];
    if (!smtp_command("", "220", reply)) {
      put_message(msg::kSmtpNoGreeting, 1);
      smtp_close_session();
      return 0;
    }
    if (!smtp_command("HELO localhost", "250", reply)) {
      smtp_close_session();
      return 0;
    }
    return 1;
  }
  end_failed_connection(opened, msg::kSmtpConnectFailed, host);
  return 0;
}

void smtp_close_session() {
  if (!g_data_broken) {
    char reply[kTransportLineBuffer];
    smtp_command("QUIT", "221", reply);
  }
  g_data_broken = false;
  transport_close();
}

int smtp_send_message(const std::string& message_path, const std::string& rcpt_path,
                      const std::string& attach_path) {
  char reply[kTransportLineBuffer];
  std::string sender;
  if (!sender_address(&sender)) return 0;
  if (!is_envelope_address(sender)) {
    report_envelope_address(sender);
    return 0;
  }
  if (!smtp_command(envelope_command("MAIL FROM:", sender), "250", reply)) return 0;
  if (!send_recipients(rcpt_path, reply)) return 0;
  if (!smtp_command("DATA", "354", reply)) return 0;

  DataWriter out;
  const bool text_sent = send_message_text(message_path, out) &&
                         send_attachment_text(attach_path, out) && out.send("\n") && out.flush();
  out.end_count();
  if (!text_sent) {
    // Without "." the server drops what it has of the message. A file that
    // could not be read leaves the session in DATA as a failed write does.
    g_data_broken = true;
    return 0;
  }
  // The server may take long over the content; what is on the screen is
  // seen while it does.
  console::flush();
  if (!smtp_command_within(".", "250", reply, dot_reply_wait_seconds())) return 0;
  put_message(msg::kSent, 1);
  return 1;
}

int send_outbox_messages(int first, int last) {
  if (g_no_network_mode) {
    put_message(msg::kNoNetworkMode, 1);
    return 0;
  }
  if (!smtp_open_session()) return 0;
  put_message(msg::kSendingStarts, 1);
  int count = 0;
  FolderCursor outbox(store::kOutbox);
  // Read at the first message that needs it, again by the next run.
  std::optional<AddressBook> book;
  for (int i = first; i <= last; ++i) {
    // A message the server accepted in an earlier run is never sent again.
    if (already_sent(outbox.paths().index, i)) {
      ++count;
      continue;
    }
    put_message_format(msg::kSendingNumber, 1, {i});
    const int result = send_one(outbox, i, book);
    // A message that could not be extracted ends the run quietly; a line
    // kept up for a check stays up.
    if (result < 0) break;
    if (result == 0) {
      // A failed message: the close hangs up, and no check follows.
      release_kept_line();
      put_message(msg::kSendingStopped, 1);
      break;
    }
    ++count;
    if (!set_message_status(outbox.paths(), i, i, static_cast<char>(store::status::kSent))) {
      // Unmarked, it would be sent again by the next run: stop here.
      release_kept_line();
      put_message(msg::kSendingStopped, 1);
      break;
    }
  }
  smtp_close_session();
  put_message_format(msg::kSentCount, 1, {count});
  if (!g_voice_mode) put_crlf();
  return count;
}

}  // namespace korvan
