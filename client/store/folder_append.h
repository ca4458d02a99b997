// Appending one message and its index record to a folder, all or nothing.
//
// An append notes the sizes of the folder's data file and index file when
// it begins, writes the separator line and the message lines to the data
// file (binary: the caller's CR LF line ends go to disk as they are), and
// checks every write. commit() then makes the message durable in two
// steps: the data file is flushed and fsynced first, and only then is the
// 76-byte record written to the index (at a whole-record position) and
// fsynced. Any failure, and an append that is dropped without commit(),
// truncates both files back to their sizes at the start (a file that the
// append created is removed), so the folder is exactly as it was.
//
// Crash window: the data is written whole before the record, so a process
// killed during an append leaves at most a data-only tail (a separator and
// message lines without their record) and never a record without its
// message. The window in which that tail is a complete message is the few
// instructions between the data fsync and the record write. The mailbox
// verification rebuilds the index of such a folder; a retrieved message is
// deleted on the server only after commit() has returned true, so the
// message itself is never lost (at worst it is fetched again).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/store/records.h"
#include "platform/dos/file.h"

namespace korvan::store {

// The separator line a new message begins with: "$$$Korvan$$$", a blank,
// the current date, CR LF.
std::string new_separator_line();

class FolderAppender {
 public:
  FolderAppender() = default;
  FolderAppender(const FolderAppender&) = delete;
  FolderAppender& operator=(const FolderAppender&) = delete;
  // Rolls back an append that was begun and not committed.
  ~FolderAppender();

  // Opens the data file `data_path` and its index `data_path` + ".idx" for
  // appending (each is created when missing) and notes their sizes. When the
  // data file does not end in a line end, CR LF is written first so the
  // separator begins a line. False when either file cannot be opened (or
  // that first write fails); failed_path() names it and nothing is left
  // changed.
  bool begin(const std::string& data_path);

  // new_separator_line().
  bool write_separator();
  // Bytes as they are.
  bool write(std::string_view bytes);
  // A message line with its line end. A line that begins with "$$$Korvan$$$"
  // gets one blank in front so it never reads as a separator; *escaped (when
  // given) tells whether it did.
  bool write_line(std::string_view line, bool* escaped = nullptr);

  // How far commit() takes the files: to the disk (fsync), or to the
  // system only (flush), for a caller that makes them durable later with
  // sync_and_close() before anything depends on them.
  enum class Durability { kSync, kFlush };
  // Completes the message: flush (+ fsync) of the data file, then the record
  // written at the end of the index (a torn partial record left by an
  // earlier failure is overwritten), flush (+ fsync) of the index. True when
  // every step succeeded; otherwise both files are rolled back and false is
  // returned.
  bool commit(const MessageIndexRecord& record, Durability durability = Durability::kSync);

  // From now on a successful commit() leaves both files open, and the next
  // begin() on the same folder appends to them without opening them again
  // (a check that stores thousands of messages opens its inbox once). The
  // held files are reused only while nobody else removed or changed them.
  void hold_files_open() { hold_ = true; }
  // Rolls back an append in progress, then makes every message committed
  // with kFlush durable and closes held files. False when any of them could
  // not be made durable, here or when files were closed earlier (a failed
  // append, a folder changed behind the appender).
  bool sync_and_close();
  // Truncates both files to their sizes at begin() (removes the ones begin()
  // created; a torn partial record that commit() dropped stays dropped).
  // Nothing happens when no append is open.
  void rollback();

  // True after any write of this append failed; later writes do nothing.
  bool failed() const { return failed_; }
  // The file whose open or write failed, for the file-error report.
  const std::string& failed_path() const { return failed_path_; }
  const std::string& data_path() const { return data_path_; }
  const std::string& index_path() const { return index_path_; }

 private:
  bool fail(const std::string& path);
  bool open_files();
  bool reuse_files(const std::string& data_path);
  void close_files();
  // fsyncs by name the files that commits with kFlush left unsynced.
  void settle_unsynced();

  dos::File data_;
  dos::File index_;
  std::string data_path_;
  std::string index_path_;
  std::string failed_path_;
  uint64_t data_size_ = 0;
  uint64_t index_size_ = 0;
  bool data_existed_ = false;
  bool index_existed_ = false;
  bool open_ = false;
  bool failed_ = false;
  bool hold_ = false;
  bool held_ = false;         // the files are open between appends
  uint64_t data_end_ = 0;     // the data file's size after what was written
  bool ends_in_lf_ = true;    // the data file's last byte is LF
  bool unsynced_ = false;     // committed messages are only flushed
  bool sync_failed_ = false;  // making them durable failed
};

}  // namespace korvan::store
