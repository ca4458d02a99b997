#include "client/store/folder_append.h"

#include <string>

#include "client/store/dates.h"
#include "client/store/records.h"
#include "platform/dos/fs.h"

namespace korvan::store {
namespace {

// Folder files hold private mail: a file this append creates is the user's alone.
constexpr unsigned kFolderFilePerms = 0600;

// True when the file is empty or its last byte is LF.
bool ends_with_line_end(const std::string& path, uint64_t size) {
  if (size == 0) return true;
  dos::File f = dos::File::open_read(path, dos::Mode::kBinary);
  return f.ok() && f.seek(size - 1) && f.get_byte() == '\n';
}

// fsyncs a folder's data file and its index by name (missing files are
// skipped). False when either exists and cannot be made durable.
bool sync_by_name(const std::string& data_path, const std::string& index_path) {
  for (const std::string* path : {&data_path, &index_path}) {
    if (!dos::name_exists(*path)) continue;
    dos::File file = dos::File::open_update(*path);
    if (!file.ok() || !file.sync() || !file.close()) return false;
  }
  return true;
}

// Puts a file back as it was before an append: removed when the append
// created it, else truncated to its old size.
void restore(const std::string& path, bool existed, uint64_t size) {
  if (!existed && dos::remove_file(path)) return;
  dos::truncate_file(path, existed ? size : 0);
}

}  // namespace

FolderAppender::~FolderAppender() { rollback(); }

bool FolderAppender::fail(const std::string& path) {
  if (!failed_) failed_path_ = path;
  failed_ = true;
  return false;
}

bool FolderAppender::begin(const std::string& data_path) {
  rollback();
  failed_path_.clear();
  failed_ = false;
  if (held_ && reuse_files(data_path)) {
    if (ends_in_lf_ || write("\r\n")) return true;
    rollback();
    return false;
  }
  close_files();
  settle_unsynced();
  data_path_ = data_path;
  index_path_ = data_path + ".idx";
  return open_files();
}

bool FolderAppender::reuse_files(const std::string& data_path) {
  if (data_path != data_path_ || !data_.unchanged(data_end_) || !index_.unchanged(index_size_)) {
    return false;
  }
  data_size_ = data_end_;
  data_existed_ = true;
  index_existed_ = true;
  open_ = true;
  return true;
}

bool FolderAppender::open_files() {
  data_existed_ = dos::name_exists(data_path_);
  index_existed_ = dos::name_exists(index_path_);
  data_ = dos::File::open_append(data_path_, dos::Mode::kBinary, kFolderFilePerms);
  if (!data_.ok()) return fail(data_path_);
  data_size_ = data_.size();
  data_end_ = data_size_;
  open_ = true;
  index_ = dos::File::open_append(index_path_, dos::Mode::kBinary, kFolderFilePerms);
  if (!index_.ok()) {
    // The index was not touched: only the data file is put back.
    fail(index_path_);
    open_ = false;
    data_.close();
    restore(data_path_, data_existed_, data_size_);
    return false;
  }
  index_size_ = index_.size();

  // A data file cut inside a line (by hand, or by a crash of another
  // writer) would glue the separator to that line and hide the message.
  ends_in_lf_ = ends_with_line_end(data_path_, data_size_);
  if (!ends_in_lf_ && !write("\r\n")) {
    rollback();
    return false;
  }
  return true;
}

void FolderAppender::close_files() {
  held_ = false;
  if (data_.ok()) data_.close();
  if (index_.ok()) index_.close();
}

void FolderAppender::settle_unsynced() {
  if (unsynced_ && !sync_by_name(data_path_, index_path_)) sync_failed_ = true;
  unsynced_ = false;
}

bool FolderAppender::sync_and_close() {
  rollback();
  if (held_) {
    if (!data_.sync() || !index_.sync()) sync_failed_ = true;
    // Both files are closed whatever the first close gives.
    const bool data_closed = data_.close();
    const bool index_closed = index_.close();
    if (!data_closed || !index_closed) sync_failed_ = true;
    held_ = false;
    unsynced_ = false;
  }
  settle_unsynced();
  const bool durable = !sync_failed_;
  sync_failed_ = false;
  return durable;
}

bool FolderAppender::write(std::string_view bytes) {
  if (!open_ || failed_) return false;
  if (!data_.write(bytes)) return fail(data_path_);
  data_end_ += bytes.size();
  if (!bytes.empty()) ends_in_lf_ = bytes.back() == '\n';
  return true;
}

std::string new_separator_line() {
  char date[24];
  format_current_date(date);
  std::string line(kSeparatorPrefix);
  line += ' ';
  line += date;
  line += "\r\n";
  return line;
}

bool FolderAppender::write_separator() { return write(new_separator_line()); }

bool FolderAppender::write_line(std::string_view line, bool* escaped) {
  const bool escape = is_separator_line(line.data(), line.size());
  if (escaped != nullptr) *escaped = escape;
  if (escape && !write(" ")) return false;
  return write(line);
}

bool FolderAppender::commit(const MessageIndexRecord& record, Durability durability) {
  if (!open_) return false;
  if (failed_) {
    rollback();
    return false;
  }
  const bool sync = durability == Durability::kSync;
  // The message is written out before its record is.
  if (!(sync ? data_.sync() : data_.flush()) || (!hold_ && !data_.close())) {
    fail(data_path_);
    rollback();
    return false;
  }
  const uint64_t whole = index_size_ / kIndexRecordSize * kIndexRecordSize;
  if (whole != index_size_) {
    // A torn record at the end belongs to no message; the new record takes
    // its place. The index is opened for appending, so the write goes to the
    // new end.
    if (!dos::truncate_file(index_path_, whole)) {
      fail(index_path_);
      rollback();
      return false;
    }
    index_size_ = whole;
  }
  uint8_t bytes[kIndexRecordSize];
  encode_index_record(record, bytes);
  if (!index_.write(bytes, sizeof bytes) || !(sync ? index_.sync() : index_.flush()) ||
      (!hold_ && !index_.close())) {
    fail(index_path_);
    rollback();
    return false;
  }
  open_ = false;
  index_size_ += sizeof bytes;
  held_ = hold_;
  // An fsync covers the messages committed before this one as well.
  unsynced_ = !sync;
  return true;
}

void FolderAppender::rollback() {
  if (!open_) return;
  open_ = false;
  close_files();
  restore(data_path_, data_existed_, data_size_);
  restore(index_path_, index_existed_, index_size_);
  // What earlier commits left in these files still goes to the disk.
  settle_unsynced();
}

}  // namespace korvan::store
