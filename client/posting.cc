#include "client/posting.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/address_book.h"
#include "client/address_writer.h"
#include "client/addresses.h"
#include "client/child_programs.h"
#include "client/code_conversion.h"
#include "client/console_io.h"
#include "client/dates.h"
#include "client/draft_edit.h"
#include "client/file_routines.h"
#include "client/folder_ops.h"
#include "client/header_decoder.h"
#include "client/message_ids.h"
#include "client/message_list.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/signatures.h"
#include "client/smtp_session.h"
#include "client/store/dates.h"
#include "client/store/folder_append.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "client/text_fields.h"
#include "platform/dos/env.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "platform/dos/process.h"

namespace korvan {
namespace {

constexpr char kVantel[] = "vantel";
// Draft and work-file lines are read in pieces of at most 999 bytes.
constexpr size_t kLineCapacity = 1000;
// A Subject: value with its continuation lines fills at most the 2000-byte
// work buffer; only its first 35 bytes reach the index.
constexpr size_t kSubjectValueMax = 1999;
constexpr int kIndexNameMax = 20;
constexpr int kIndexSubjectMax = 35;
constexpr int kHeaderForm = 0;
constexpr int kBodyForm = 1;

// The text of a line piece without its line end.
std::string_view without_line_end(std::string_view piece) {
  if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
  if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
  return piece;
}

// A work file of one posting, created exclusively in the temporary
// directory and removed when the posting ends, however it ends.
class WorkFile {
 public:
  WorkFile() = default;
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  ~WorkFile() { discard(); }

  // 1 created; 0 not (reported).
  int create(const char* base) {
    std::string tried;
    file = create_temp_file(&tried, base, dos::Mode::kText);
    if (!file.ok()) {
      report_file_error(kFileCreate, tried);
      return 0;
    }
    path = tried;
    return 1;
  }
  // Closes a file written in full. 1; 0 a write or the close failed (reported).
  int finish() {
    if (file.close()) return 1;
    report_file_error(kFileCreate, path);
    return 0;
  }
  // 1 opened for reading; 0 not (reported).
  int reopen() {
    file = dos::File::open_read(path, dos::Mode::kText);
    if (file.ok()) return 1;
    report_file_error(kFileOpen, path);
    return 0;
  }
  // A removal that fails is tried again when the posting ends.
  void discard() {
    if (file.ok()) file.close();
    if (!path.empty() && dos::remove_file(path)) path.clear();
  }

  dos::File file;
  std::string path;
};

// The outbox side of one posting: text with LF line ends goes to the data
// file with CR LF, and every line that would read as a separator gets one
// blank in front. That holds for each line a layout cut starts too, so no
// stored line is ever taken for the start of a message. `size` counts the
// bytes written, a line end as one.
class OutboxWriter {
 public:
  explicit OutboxWriter(store::FolderAppender* out) : out_(out) {}

  bool put(std::string_view text) {
    while (!text.empty()) {
      const size_t end = text.find('\n');
      const std::string_view part = text.substr(0, end);
      if (at_line_start_ && store::is_separator_line(part.data(), part.size())) {
        if (!out_->write(" ")) return false;
        ++size_;
      }
      if (!part.empty()) {
        if (!out_->write(part)) return false;
        size_ += part.size();
        at_line_start_ = false;
      }
      if (end == std::string_view::npos) break;
      if (!out_->write("\r\n")) return false;
      ++size_;
      at_line_start_ = true;
      text.remove_prefix(end + 1);
    }
    return true;
  }
  // Bytes that go to the data file as they are (the separator line).
  bool put_raw(std::string_view bytes) { return out_->write(bytes); }
  // Ends a last line that has no line end.
  bool end_line() { return at_line_start_ || put("\n"); }
  uint64_t size() const { return size_; }
  void set_size(uint64_t n) { size_ = n; }
  void add_size(uint64_t n) { size_ += n; }

 private:
  store::FolderAppender* out_;
  uint64_t size_ = 0;
  bool at_line_start_ = true;
};

class Posting {
 public:
  Posting() : writer_(&outbox_) {}
  int run(const char* draft_path, int signature);

 private:
  enum class Field { kNone, kAddress, kSubject };

  int fail_outbox() {
    report_file_error(kFileAppend, outbox_.failed_path());
    outbox_.rollback();
    return 0;
  }
  int header_write(std::string_view text) {
    if (header_.file.write(text)) return 1;
    report_file_error(kFileCreate, header_.path);
    return 0;
  }
  int header_piece(std::string_view piece, bool line_start);
  int complete_field();
  int end_header();
  int copy_header_file();
  int body_piece(std::string_view piece);
  int run_body_filter();
  int append_laid_out(dos::File& in);
  int append_signature(int signature);

  store::FolderAppender outbox_;
  OutboxWriter writer_;
  WorkFile header_;
  WorkFile body_;
  WorkFile filter_output_;
  // The body goes to body_ for the body filter.
  bool filtering_ = false;
  AddressBook book_;
  bool book_loaded_ = false;
  // The separator line without its line end, and its date.
  std::string separator_;
  std::string date_;
  std::string marker_;
  Field pending_ = Field::kNone;
  std::string value_;
  char name_[kIndexNameMax + 1] = {};
  char subject_[kIndexSubjectMax + 1] = {};
};

// The full path of vantel: the first one on PATH, else the one installed
// beside this program. "" when there is none.
std::string find_vantel() { return dos::find_companion_program(kVantel); }

int Posting::complete_field() {
  const Field field = pending_;
  pending_ = Field::kNone;
  if (field == Field::kAddress) {
    const int written = book_loaded_ ? write_address_field(value_.c_str(), header_.file, book_)
                                     : write_address_field(value_.c_str(), header_.file);
    if (!written) {
      put_crlf();
      put_message_format(msg::kAddressNotWritten, 1, {header_.path.c_str()});
      return 0;
    }
  } else if (field == Field::kSubject) {
    const std::string decoded = iso2022jp_to_sjis(decode_header_words(value_));
    copy_field_text(subject_, decoded.c_str(), kIndexSubjectMax);
  }
  value_.clear();
  return 1;
}

// One piece of a header line of the draft. Address fields are gathered and
// rewritten whole; every other line goes to the header work file as it is.
int Posting::header_piece(std::string_view piece, bool line_start) {
  // The rest of an over-long line, or a folded line, continues the field.
  if (!line_start || piece[0] == ' ' || piece[0] == '\t') {
    if (pending_ == Field::kAddress) {
      value_ += without_line_end(piece);
      return 1;
    }
    if (pending_ == Field::kSubject && value_.size() < kSubjectValueMax) {
      value_ += without_line_end(piece).substr(0, kSubjectValueMax - value_.size());
    }
    return header_write(piece);
  }
  if (!complete_field()) return 0;
  const char* field_name = nullptr;
  size_t skip = 0;
  if (starts_with_ignoring_case(piece, "To:")) {
    field_name = "To:";
    skip = 3;
    // The name shown in the outbox list: its last To: line decides.
    extract_display_name(name_, std::string(piece.substr(3)).c_str(), kIndexNameMax);
  } else if (starts_with_ignoring_case(piece, "Cc:")) {
    field_name = "Cc:";
    skip = 3;
  } else if (starts_with_ignoring_case(piece, "Bcc:")) {
    field_name = "Bcc:";
    skip = 4;
  }
  if (field_name != nullptr) {
    pending_ = Field::kAddress;
    value_ = without_line_end(piece.substr(skip));
    return header_write(field_name);
  }
  if (starts_with_ignoring_case(piece, "Subject:")) {
    pending_ = Field::kSubject;
    value_ = without_line_end(piece.substr(8)).substr(0, kSubjectValueMax);
  }
  return header_write(piece);
}

// Copies the header work file, as the encoder left it, into the outbox.
int Posting::copy_header_file() {
  char piece[kLineCapacity];
  bool first = true;
  for (size_t n; (n = header_.file.read_line(piece, sizeof piece)) > 0;) {
    const std::string_view line(piece, n);
    if (first) {
      first = false;
      // The separator line written first goes in as it is; should the
      // encoder have dropped it, the message still starts with one.
      if (!writer_.put_raw(separator_ + "\r\n")) return fail_outbox();
      if (without_line_end(line) == separator_) continue;
    }
    if (!writer_.put(format_line(line, kHeaderForm))) return fail_outbox();
  }
  if (first && !writer_.put_raw(separator_ + "\r\n")) return fail_outbox();
  // A last header line without its line end would swallow the marker.
  if (!writer_.end_line()) return fail_outbox();
  return 1;
}

// The marker line ends the header: the header work file is finished (and
// encoded), copied into the outbox with the marker line, and the body then
// goes to the outbox, or to the body filter's input file.
int Posting::end_header() {
  if (!complete_field() || !header_.finish()) return 0;
  if (option2(kEncodeHeaders)) {
    const std::string vantel = find_vantel();
    if (vantel.empty()) {
      put_message_format(msg::kCannotRun, 1, {(std::string(kVantel) + " " + header_.path).c_str()});
      return 0;
    }
    // The encoder's status says nothing the file does not: a failed run
    // leaves the file as it was, and the header then goes out unencoded.
    const std::string line = vantel + " " + header_.path;
    if (run_command_line(line.c_str()) < 0) return 0;
  }
  if (!header_.reopen()) return 0;
  // The index counts the header by the work file's size on disk (its line
  // ends as CR LF), not by what the layout made of it.
  const uint32_t header_size = file_size(header_.path);
  if (!copy_header_file()) return 0;
  header_.discard();
  writer_.set_size(header_size);
  if (!writer_.put(marker_)) return fail_outbox();
  if (g_settings.body_filter_command[0] != '\0') {
    if (!body_.create("body")) return 0;
    filtering_ = true;
  }
  return 1;
}

int Posting::body_piece(std::string_view piece) {
  if (filtering_) {
    if (body_.file.write(piece)) return 1;
    report_file_error(kFileCreate, body_.path);
    return 0;
  }
  return writer_.put(format_line(piece, kBodyForm)) ? 1 : fail_outbox();
}

// Lays out every line of `in` into the outbox and ends its last line.
int Posting::append_laid_out(dos::File& in) {
  char piece[kLineCapacity];
  for (size_t n; (n = in.read_line(piece, sizeof piece)) > 0;) {
    if (!writer_.put(format_line(std::string_view(piece, n), kBodyForm))) return fail_outbox();
  }
  return writer_.end_line() ? 1 : fail_outbox();
}

// Runs the body filter from the body file into a second work file and
// appends what it wrote.
int Posting::run_body_filter() {
  if (!body_.finish()) return 0;
  WorkFile& output = filter_output_;
  // Created here, private, so the filter writes into our own file.
  if (!output.create("body") || !output.finish()) return 0;
  const std::string line =
      std::string(g_settings.body_filter_command,
                  strnlen(g_settings.body_filter_command, sizeof g_settings.body_filter_command)) +
      " " + body_.path + " " + output.path;
  const int status = run_command_line(line.c_str());
  if (status < 0) return 0;
  // A filter that failed may have written part of the body: it is not queued.
  if (status != 0) {
    put_message_format(msg::kCannotRun, 1, {line.c_str()});
    return 0;
  }
  body_.discard();
  if (!output.reopen()) return 0;
  const int appended = append_laid_out(output.file);
  output.discard();
  return appended;
}

int Posting::append_signature(int signature) {
  std::vector<std::string> lines;
  // Without signatur.rc the message goes without a signature.
  if (!read_signature_lines(signature, &lines)) return 1;
  for (const std::string& line : lines) {
    if (!writer_.put(line)) return fail_outbox();
  }
  return writer_.end_line() ? 1 : fail_outbox();
}

int Posting::run(const char* draft_path, int signature) {
  const std::string outbox_path = make_mailbox_path(store::kOutbox);
  if (2ull * file_size(draft_path) > drive_free_bytes(outbox_path)) {
    put_crlf();
    put_message(msg::kDiskSpaceShort, 1);
    return 0;
  }
  if (!outbox_.begin(outbox_path)) {
    report_file_error(kFileAppend, outbox_.failed_path());
    return 0;
  }
  if (!header_.create("header")) return 0;
  dos::File draft = dos::File::open_read(draft_path, dos::Mode::kText);
  if (!draft.ok()) {
    report_file_error(kFileOpen, draft_path);
    return 0;
  }
  book_loaded_ = book_.load(make_rc_path(kAddressBookName)) == dos::Status::kOk;
  marker_ = std::string(message(msg::kHeaderEndMarker)) + "\n";
  char date[24];
  store::format_current_date(date);
  date_ = date;
  separator_ = std::string(store::kSeparatorPrefix) + " " + date_;
  if (!header_write(separator_ + "\n")) return 0;

  bool in_header = true;
  bool line_start = true;
  bool ends_with_line_end = true;
  char piece[kLineCapacity];
  for (size_t n; (n = draft.read_line(piece, sizeof piece)) > 0;) {
    const std::string_view text(piece, n);
    if (in_header) {
      if (line_start && text == marker_) {
        if (!end_header()) return 0;
        in_header = false;
      } else if (!header_piece(text, line_start)) {
        return 0;
      }
    } else if (!body_piece(text)) {
      return 0;
    }
    line_start = ends_with_line_end = text.back() == '\n';
  }
  draft.close();
  if (in_header) {
    put_message_format(msg::kMarkerLineMissing, 1, {message(msg::kHeaderEndMarker)});
    return 0;
  }
  if (!ends_with_line_end) {
    if (filtering_) {
      if (!body_piece("\n")) return 0;
      writer_.add_size(1);
    } else if (!writer_.end_line()) {
      return fail_outbox();
    }
  }
  if (filtering_ && !run_body_filter()) return 0;
  if (signature != 0 && !append_signature(signature)) return 0;

  store::MessageIndexRecord record;
  record.status = store::status::kQueued;
  format_short_date(record.date, date_.c_str());
  std::memcpy(record.name, name_, sizeof record.name);
  std::memcpy(record.subject, subject_, sizeof record.subject);
  record.size = dos::saturate32(writer_.size());
  if (!outbox_.commit(record)) {
    report_file_error(kFileAppend, outbox_.failed_path());
    return 0;
  }
  return 1;
}

}  // namespace

int post_draft_to_outbox(const char* draft_path, int signature) {
  Posting posting;
  return posting.run(draft_path, signature);
}

int requeue_messages(const char* folder, int first, int last) {
  for (int i = first; i <= last; ++i) {
    std::string path;
    dos::File copy = create_temp_file(&path, "copymail", dos::Mode::kText);
    if (!copy.ok()) {
      report_file_error(kFileCreate, path);
      return i - first;
    }
    copy.close();
    const int queued =
        extract_messages(folder, i, i, path, 0) && post_draft_to_outbox(path.c_str(), 0);
    dos::remove_file(path);
    if (!queued) return i - first;
  }
  return last - first + 1;
}

}  // namespace korvan
