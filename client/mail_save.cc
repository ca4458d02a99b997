// Storing a retrieved message into the inbox.
#include "client/mail_save.h"

#include <strings.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "client/addresses.h"
#include "client/build_variant.h"
#include "client/code_conversion.h"
#include "client/console_io.h"
#include "client/dates.h"
#include "client/file_routines.h"
#include "client/header_decoder.h"
#include "client/message_ids.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/folder_append.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "client/text_fields.h"

namespace korvan {
namespace {

constexpr uint16_t kKanjiEuc = 3;

// A From: or Subject: value gathered with its continuation lines.
constexpr int kFieldValueMax = 200;
constexpr int kNameMax = 20;
constexpr int kSubjectMax = 35;

// An over-long line is converted and written in parts of this size once it
// grows past it, so a line without end cannot exhaust memory; below it a
// line is converted whole, so a JIS run or a double-byte character is never
// cut where the transport cut the line.
constexpr size_t kLongLineChunk = size_t{64} * 1024;

constexpr uint64_t kSizeCap = 0xFFFFFFFFu;

// Writes the lines of one message, gathering its index record.
class MessageWriter {
 public:
  MessageWriter(RetrievedMessageSink& out, bool decode) : out_(out), decode_(decode) {}

  // One line with its line end, or a part of an over-long line (`line_start`
  // false for every part but the first), raw and dot-unstuffed.
  void add(const std::string& raw, bool line_start) {
    // One buffer for every line of the message.
    std::string& text = text_;
    if (g_settings.kanji_code == kKanjiEuc) {
      text = eucjp_to_sjis(raw);
    } else {
      iso2022jp_to_sjis(raw, &text);
    }
    bool hold = false;
    if (in_header_) {
      if (line_start && !is_blank(text[0])) complete_pending();
      if (decode_) text = iso2022jp_to_sjis(decode_header_words(text, DecodedControls::kDrop));
      if (pending_ != Pending::kNone) {
        // A continuation line: its text joins the value with no blank between.
        append_value(text.c_str());
        hold = decode_;
      } else if (line_start) {
        if (starts_with_ignoring_case(text, "From:")) {
          start_value(Pending::kFrom, text.c_str() + 5);
          hold = decode_;
        } else if (starts_with_ignoring_case(text, "Subject:")) {
          start_value(Pending::kSubject, text.c_str() + 8);
          hold = decode_;
        } else if (starts_with_ignoring_case(text, "Date:")) {
          format_short_date(record_.date, text.c_str() + 5);
        } else if (text[0] == '\r') {
          in_header_ = false;
        }
      }
    }
    if (!hold) write(text);
  }

  // The end of the message: a field still pending is completed.
  void finish() { complete_pending(); }

  store::MessageIndexRecord& record() { return record_; }
  // Bytes added to the message by separator escapes.
  uint32_t escapes() const { return escapes_; }

 private:
  enum class Pending { kNone, kFrom, kSubject };

  void start_value(Pending field, const char* text) {
    char value[kFieldValueMax + 1];
    copy_field_text(value, text, kFieldValueMax);
    value_ = value;
    pending_ = field;
  }

  void append_value(const char* text) {
    char more[kFieldValueMax + 1];
    copy_field_text(more, text, kFieldValueMax - static_cast<int>(value_.size()));
    value_ += more;
  }

  void complete_pending() {
    if (pending_ == Pending::kFrom) {
      extract_display_name(record_.name, value_.c_str(), kNameMax);
      if (decode_) write("From: " + value_ + "\r\n");
    } else if (pending_ == Pending::kSubject) {
      copy_field_text(record_.subject, value_.c_str(), kSubjectMax);
      if (decode_) write("Subject: " + value_ + "\r\n");
    }
    pending_ = Pending::kNone;
  }

  void write(const std::string& text) {
    bool escaped = false;
    out_.write_line(text, &escaped);
    if (escaped) ++escapes_;
  }

  RetrievedMessageSink& out_;
  const bool decode_;
  std::string text_;
  bool in_header_ = true;
  Pending pending_ = Pending::kNone;
  std::string value_;
  store::MessageIndexRecord record_;
  uint32_t escapes_ = 0;
};

void show_progress(uint64_t size) {
  if (g_voice_mode) return;
  put_char('\r');
  put_text(std::to_string(size), 0);
}

// Straight into the inbox. Each message is only flushed: the session makes
// the inbox durable once, before its QUIT (finish_inbox_appends).
class InboxSink final : public RetrievedMessageSink {
 public:
  bool begin() override {
    return inbox_appender().begin(make_mailbox_path(store::kInbox)) &&
           inbox_appender().write_separator();
  }
  void write_line(std::string_view line, bool* escaped) override {
    inbox_appender().write_line(line, escaped);
  }
  bool failed() const override { return inbox_appender().failed(); }
  bool commit(const store::MessageIndexRecord& record) override {
    return inbox_appender().commit(record, store::FolderAppender::Durability::kFlush);
  }
  void rollback() override { inbox_appender().rollback(); }
  std::string failed_path() const override {
    const std::string& failed = inbox_appender().failed_path();
    return failed.empty() ? make_mailbox_path(store::kInbox) : failed;
  }
};

}  // namespace

store::FolderAppender& inbox_appender() {
  static store::FolderAppender* appender = [] {
    auto* a = new store::FolderAppender;
    a->hold_files_open();
    return a;
  }();
  return *appender;
}

RetrievedMessageSink* build_staging_sink() {
  RetrievedMessageSink* (*staging)() = build_variant().retrieved_message_sink;
  return staging != nullptr ? staging() : nullptr;
}

bool finish_inbox_appends() { return inbox_appender().sync_and_close(); }

RetrievedMessageSink& inbox_sink() {
  static InboxSink sink;
  return sink;
}

int store_retrieved_message() {
  RetrievedMessageSink* staging = build_staging_sink();
  return store_retrieved_message(staging != nullptr ? *staging : inbox_sink());
}

int store_retrieved_message(RetrievedMessageSink& out) {
  // When the target cannot be opened the reply is still read to its end, so
  // the QUIT that follows gets its own reply.
  const bool opened = out.begin();
  MessageWriter writer(out, option1(kDecodeReceivedHeaders));

  ReplyReader reader;
  char piece[kTransportLineBuffer];
  std::string line;
  bool first_part = true;
  uint64_t size = 0;
  for (;;) {
    const int n = reader.next(piece);
    if (n == 0) {
      out.rollback();
      return 0;
    }
    size += static_cast<uint64_t>(n);
    if (reader.terminator()) break;
    if (opened && !out.failed()) {
      // Dot-stuffing is undone on the line as received, before conversion.
      const char* text = piece;
      if (reader.line_start()) {
        if (piece[0] == '.') ++text;
        line.assign(text);
      } else {
        line.append(text);
      }
      if (!reader.continues()) {
        // A 999-byte line whose LF fell at the transport's limit lost it.
        if (line.empty() || line.back() != '\n') line += line.ends_with('\r') ? "\n" : "\r\n";
        writer.add(line, first_part);
        first_part = true;
      } else if (line.size() >= kLongLineChunk) {
        writer.add(line, first_part);
        first_part = false;
        line.clear();
      }
    }
    show_progress(size);
  }
  writer.finish();

  store::MessageIndexRecord& record = writer.record();
  record.status = store::status::kUnread;
  size += writer.escapes();
  record.size = static_cast<uint32_t>(size > kSizeCap ? kSizeCap : size);
  // Flushed now; made durable before QUIT, when the server deletes what
  // was marked (pop_close_session).
  if (!opened || !out.commit(record)) {
    out.rollback();
    report_file_error(out.failed_kind(), out.failed_path());
    return 0;
  }
  put_message(msg::kFetched, 1);
  return 1;
}

}  // namespace korvan
