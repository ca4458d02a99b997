// Files with DOS text-mode semantics on any host.
//
// Text mode is the DOS rule, not the host's: writing turns LF into CR LF;
// reading turns CR LF into LF, keeps a lone CR, and ends for good at the
// first 0x1A. Binary mode is untranslated. Every write and the close are
// checked; a failed write is sticky so the caller learns of it at close().
// Paths are internal (Shift_JIS) paths; the layer converts them for the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace dos {

enum class Mode { kText, kBinary };

// Why an operation did not succeed: "not found" is kept apart from other
// failures because many callers treat a missing file as empty.
enum class Status { kOk, kNotFound, kFailed };

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes without reporting; call close() to learn of failures

  // Each returns a File; ok() tells whether it opened, error() the errno.
  static File open_read(std::string path, Mode mode);
  // Create or truncate for writing. New files get `perms`.
  static File open_write(std::string path, Mode mode, unsigned perms = 0644);
  // Open for appending, creating the file when missing.
  static File open_append(std::string path, Mode mode, unsigned perms = 0644);
  // Open an existing file for reading and writing in place (binary).
  static File open_update(std::string path);
  // O_CREAT|O_EXCL|O_NOFOLLOW: fails with EEXIST when anything (even a
  // dangling symlink) has the name.
  static File create_exclusive(std::string path, Mode mode, unsigned perms = 0600);

  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }
  Status status() const;  // kOk, kNotFound (ENOENT/ENOTDIR) or kFailed
  const std::string& path() const { return path_; }

  // DOS fgets: stores at most cap-1 bytes after translation, stops after an
  // LF, NUL-terminates. Returns the number of bytes stored; 0 only at the end
  // of the input (or at a 0x1A in text mode).
  size_t read_line(char* buf, size_t cap);
  // Reads up to n bytes (translated in text mode). Returns the count; 0 at end.
  size_t read(void* buf, size_t n);
  // Next byte, or -1 at the end.
  int get_byte();
  bool at_end();
  // True when a text-mode read stopped at a 0x1A before the physical end.
  bool ended_at_ctrl_z() const { return ctrl_z_; }

  bool write(const void* data, size_t n);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  bool put_byte(uint8_t b) { return write(&b, 1); }
  // Writes `length` bytes of `source` (binary), taken from its physical
  // offset `offset`; the source's own position and buffer stay as they are.
  // The bytes are copied inside the kernel (copy_file_range) and through a
  // buffer where the file systems refuse that. A failure counts as a failed
  // write (sticky); a source that ends first is one (EIO).
  bool copy_from(File& source, uint64_t offset, uint64_t length);
  // Writes the pieces one after another (binary files) by gathered writes
  // straight from the callers' memory, without a copy into the buffer;
  // a text-mode file takes them through write(). False as write().
  bool write_pieces(std::span<const std::string_view> pieces);
  // True when any write so far failed.
  bool failed() const { return failed_; }

  // Physical offsets (binary files). seek() drops buffered input and flushes output.
  bool seek(uint64_t offset);
  uint64_t tell();
  uint64_t size();
  // True while the open file still has a name and is `expected` bytes long
  // (buffered output counted): nobody removed or changed it behind us.
  bool unchanged(uint64_t expected);

  bool flush();
  // flush() then fsync(). A commit point.
  bool sync();
  // flush(), then asks the kernel to start writing the file out without
  // waiting, so that the disk works while the caller goes on. False only
  // when the flush failed.
  bool start_sync();
  // One commit point for several open files: each is flushed, then all are
  // put on disk by one sync of their file system when they share one (one
  // journal commit instead of one per file), else each by fsync. False
  // when any flush or sync failed; the files count as failed then.
  static bool sync_together(std::initializer_list<File*> files);
  // The same for a number of files known only at run time.
  static bool sync_together(std::span<File* const> files);
  // The same, and the directories `dirs` (new names made in them) too: the
  // one sync of a shared file system covers them; otherwise each is synced
  // after the files.
  static bool sync_together(std::span<File* const> files, std::span<const std::string> dirs);
  // Flushes and closes; false when any write, the flush or the close failed.
  bool close();

 private:
  static File open_with(std::string path, Mode mode, int flags, unsigned perms);
  bool fill();
  bool flush_out();

  int fd_ = -1;
  int error_ = 0;
  Mode mode_ = Mode::kBinary;
  std::string path_;
  bool failed_ = false;
  bool ctrl_z_ = false;
  bool eof_ = false;
  // Input buffer: raw host bytes [in_pos_, in_len_) of in_cap_ (sized at
  // the open). Made at the first read, not zero-filled, and no larger than
  // a regular file needs, so opening a small file costs no 64 KB of memory
  // traffic.
  std::unique_ptr<char[]> in_;
  size_t in_cap_ = 0;
  size_t in_pos_ = 0;
  size_t in_len_ = 0;
  // Output buffer, already translated.
  std::string out_;
  uint64_t offset_ = 0;    // physical offset of the next unbuffered byte
  bool writable_ = false;  // opened for writing: its close is a mutating step
};

// The next whole line, however long, with its LF (a last line without one
// comes without it), read through read_line. False at the end of the input.
bool read_whole_line(File& file, std::string* line);

// Whole-file helpers.
// Replace `target` by `work`: fsync the work file, rename() it over the
// target and fsync the directory. The target is never deleted first.
// False when a step fails: before the rename both files are as they were;
// a failed directory fsync comes after it, the target then holds the new
// content but its durability is not known.
bool replace_file(const std::string& work, const std::string& target);
// The same for a work file that its writer has already synced and closed:
// rename() and the directory's fsync.
bool replace_synced_file(const std::string& work, const std::string& target);
bool remove_file(const std::string& path);
// Writes `n` bytes as the new content of `path` with `perms`: a fresh work
// file beside it (create_numbered), synced, closed and renamed over the
// old file. False when a step fails; the old file is then as it was and
// the work file is gone.
bool write_file_replacing(const std::string& path, const void* data, size_t n, Mode mode,
                          unsigned perms = 0600);
// fsync() of a directory: the names created in it are on disk.
bool sync_directory(const std::string& dir);
// One fsync() of each directory that holds one of `paths` (each directory
// once, however many of the paths it holds): names renamed or created there
// are on disk. False when any of them failed; the others are synced still.
bool sync_parent_directories(std::span<const std::string> paths);
bool rename_file(const std::string& from, const std::string& to);
// A second name `name` for the file `existing` (link()). False when it
// cannot be made: the name is taken, the two are on different file systems,
// or the file system has no such names.
bool link_file(const std::string& existing, const std::string& name);
// Truncate to `size` bytes (rolls back a failed append).
bool truncate_file(const std::string& path, uint64_t size);
// Append `data` (translated in text mode) to `path`, creating it with
// `perms`. On any failure the file is truncated back to its size before the
// append and false is returned.
bool append_with_rollback(const std::string& path, std::string_view data, Mode mode,
                          unsigned perms = 0644);
// Append one fixed-size binary record at floor(size / len) * len, so a short
// tail left by an earlier failure is overwritten. Rolled back on failure. A
// new file is made 0600, as the rest of the store.
bool append_record(const std::string& path, const void* record, size_t len);

// How the number of a numbered work name is written: ".007" or ".  7".
enum class NumberPad { kZeros, kBlanks };
// Numbers of the numbered work names: 0 .. 999.
inline constexpr int kNumberedNameCount = 1000;
// `base` + "." + n in three places.
std::string numbered_name(const std::string& base, int n, NumberPad pad = NumberPad::kZeros);

// Creates a work file "<base>.NNN" (NNN = 000..999, the first number whose
// exclusive create succeeds; EEXIST moves on). Returns the open file and
// stores its path in `path_out`; a File with ok() false (its path() the last
// name tried) when none is free or the create fails otherwise.
File create_numbered(const std::string& base, std::string* path_out, Mode mode,
                     unsigned perms = 0600, NumberPad pad = NumberPad::kZeros);

}  // namespace dos
