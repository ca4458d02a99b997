/*
 * Receives a message into a temporary work file and copies it into the inbox once it has arrived
 * whole, so a reply that breaks off never touches the inbox. begin() creates the file and writes
 * the separator, write_line() adds to it, and commit() closes it, copies it through the shared
 * inbox_appender() and removes it. One sink object serves message after message, so begin() must
 * reset its state.
 */
#include "client/mail_staging.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "client/file_routines.h"
#include "client/store/folder_append.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "platform/dos/file.h"

namespace korvan {
namespace {

constexpr char kStagingBase[] = "maildata";
// How much of the work file is copied into the inbox at a time.
constexpr size_t kCopyPiece = size_t{64} * 1024;

class StagingSink final : public RetrievedMessageSink {
 public:
  bool begin() override {
    state_ = State::kReceiving;
    failed_ = false;
    failed_kind_ = kFileCreate;
    failed_path_.clear();
    written_ = 0;
    file_ = create_temp_file(&path_, kStagingBase, dos::Mode::kBinary);
    if (!file_.ok()) {
      state_ = State::kIdle;
      fail(path_);
      return false;
    }
    // The separator goes into the work file, so copy_into_inbox() adds none of its own.
    write(store::new_separator_line());
    return !failed_;
  }

  void write_line(std::string_view line, bool* escaped) override {
    const bool escape = store::is_separator_line(line.data(), line.size());
    *escaped = escape;
    if (escape) write(" ");
    write(line);
  }

  bool failed() const override { return failed_; }

  bool commit(const store::MessageIndexRecord& record) override {
    if (state_ != State::kReceiving) return false;
    state_ = State::kIdle;
    // The message counts as received only when the close succeeds as well as every write.
    const bool received = !failed_ && file_.close();
    if (!received) fail(path_);
    const bool stored = received && copy_into_inbox(record);
    dos::remove_file(path_);
    return stored;
  }

  // A reply that broke off: the work file keeps what arrived.
  void rollback() override {
    // After commit() or a failed begin() the state is already idle, so the rollback that
    // store_retrieved_message() then calls does nothing.
    if (state_ != State::kReceiving) return;
    state_ = State::kIdle;
    if (file_.ok()) file_.close();
  }

  std::string failed_path() const override { return failed_path_; }
  int failed_kind() const override { return failed_kind_; }

 private:
  enum class State { kIdle, kReceiving };

  void fail(const std::string& path) {
    // The first failure keeps its path; later ones do not replace it.
    if (!failed_) failed_path_ = path;
    failed_ = true;
  }

  void write(std::string_view bytes) {
    // Nothing is written after a failure, so written_ counts only bytes from successful writes.
    if (failed_) return;
    if (file_.write(bytes)) {
      written_ += bytes.size();
    } else {
      fail(path_);
    }
  }

  bool copy_into_inbox(const store::MessageIndexRecord& record) {
    // From here a failure concerns the inbox, unless the work file itself cannot be read back,
    // which is reported as kFileOpen.
    failed_kind_ = kFileAppend;
    store::FolderAppender& inbox = inbox_appender();
    dos::File staged = dos::File::open_read(path_, dos::Mode::kBinary);
    if (!staged.ok()) {
      failed_kind_ = kFileOpen;
      fail(path_);
      return false;
    }
    if (!inbox.begin(make_mailbox_path(store::kInbox))) {
      fail(inbox.failed_path());
      return false;
    }
    std::string piece(kCopyPiece, '\0');
    uint64_t copied = 0;
    for (;;) {
      const size_t n = staged.read(piece.data(), piece.size());
      // A read that stops too soon also ends the loop here; comparing copied with written_ below
      // tells it from the true end.
      if (n == 0) break;
      if (!inbox.write(std::string_view(piece.data(), n))) break;
      copied += n;
    }
    // A work file that reads back short would store a cut message.
    if (!inbox.failed() && copied != written_) {
      inbox.rollback();
      failed_kind_ = kFileOpen;
      fail(path_);
      return false;
    }
    // Only flushed: finish_inbox_appends() makes it durable later, which works because this is the
    // same appender.
    if (!inbox.failed() && inbox.commit(record, store::FolderAppender::Durability::kFlush)) {
      return true;
    }
    fail(inbox.failed_path().empty() ? make_mailbox_path(store::kInbox) : inbox.failed_path());
    inbox.rollback();
    return false;
  }

  State state_ = State::kIdle;
  dos::File file_;
  std::string path_;
  uint64_t written_ = 0;
  bool failed_ = false;
  int failed_kind_ = kFileCreate;
  std::string failed_path_;
};

}  // namespace

RetrievedMessageSink& staging_file_sink() {
  static StagingSink sink;
  return sink;
}

}  // namespace korvan
