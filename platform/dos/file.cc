#include "platform/dos/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/dos/fault.h"
#include "platform/dos/host_calls.h"
#include "platform/dos/path.h"

namespace dos {
namespace {

constexpr size_t kBufferSize = size_t{64} * 1024;
constexpr unsigned char kCtrlZ = 0x1A;
// The least input buffer: a small file is read in one call all the same.
constexpr size_t kMinInputBuffer = 512;
// The least output buffer a file starts with.
constexpr size_t kMinOutputBuffer = 256;

// Opens after the fault step; -1 with errno set on failure. A directory is
// refused (EISDIR) so that it never reads as an empty file, and the open does
// not wait for a FIFO's other end. `input_buffer` gets the size the input
// buffer needs: room for the whole of a regular file smaller than
// kBufferSize (one that grows while it is read takes more reads), else
// kBufferSize.
int open_host(const std::string& path, int flags, unsigned perms, bool mutating,
              size_t* input_buffer) {
  if (mutating) {
    if (const int e = fault::step(); e != 0) {
      errno = e;
      return -1;
    }
  }
  const HostName host(path);
  int fd;
  do {
    fd = host::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, perms);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (host::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    host::close(fd);
    errno = e;
    return -1;
  }
  if (S_ISREG(st.st_mode)) {
    // O_NONBLOCK does nothing to a regular file's reads and writes, so it
    // stays: two calls fewer on every open.
    *input_buffer = static_cast<size_t>(
        std::clamp<uint64_t>(static_cast<uint64_t>(st.st_size), kMinInputBuffer, kBufferSize));
    return fd;
  }
  *input_buffer = kBufferSize;
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Writes all of [p, p+n), one fault step per write call. Returns 0 or the errno.
int write_all(int fd, const char* p, size_t n, uint64_t* offset) {
  while (n > 0) {
    if (const int e = fault::step(); e != 0) return e;
    const ssize_t w = host::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<size_t>(w);
    *offset += static_cast<uint64_t>(w);
  }
  return 0;
}

// The directory part of an internal path, for fsync after a rename.
std::string parent_dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool fsync_fd(int fd) {
  if (const int e = fault::step(); e != 0) {
    errno = e;
    return false;
  }
  return host::fsync(fd) == 0;
}

bool fsync_dir(const std::string& dir) {
  const HostName host(dir);
  const int fd = host::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync_fd(fd);
  const int saved = errno;
  host::close(fd);
  errno = saved;
  return ok;
}

}  // namespace

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      if (!failed_ && !out_.empty()) flush_out();
      host::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    mode_ = other.mode_;
    path_ = std::move(other.path_);
    failed_ = other.failed_;
    ctrl_z_ = other.ctrl_z_;
    eof_ = other.eof_;
    in_ = std::move(other.in_);
    in_cap_ = std::exchange(other.in_cap_, 0);
    in_pos_ = std::exchange(other.in_pos_, 0);
    in_len_ = std::exchange(other.in_len_, 0);
    out_ = std::move(other.out_);
    other.out_.clear();
    offset_ = other.offset_;
    writable_ = other.writable_;
  }
  return *this;
}

File::~File() {
  if (fd_ < 0) return;
  // Unreported close: the buffered output still goes out, failures are lost
  // (the caller who cares calls close()).
  if (!failed_ && !out_.empty()) flush_out();
  host::close(fd_);
}

File File::open_with(std::string path, Mode mode, int flags, unsigned perms) {
  File f;
  f.mode_ = mode;
  f.writable_ = (flags & O_ACCMODE) != O_RDONLY;
  f.fd_ = open_host(path, flags, perms, f.writable_, &f.in_cap_);
  if (f.fd_ < 0) f.error_ = errno;
  // Taken over, not copied: callers mostly hand over a path built for the call.
  f.path_ = std::move(path);
  return f;
}

File File::open_read(std::string path, Mode mode) {
  return open_with(std::move(path), mode, O_RDONLY, 0);
}

File File::open_write(std::string path, Mode mode, unsigned perms) {
  return open_with(std::move(path), mode, O_WRONLY | O_CREAT | O_TRUNC, perms);
}

File File::open_append(std::string path, Mode mode, unsigned perms) {
  File f = open_with(std::move(path), mode, O_WRONLY | O_CREAT | O_APPEND, perms);
  if (f.fd_ >= 0) {
    const off_t end = host::lseek(f.fd_, 0, SEEK_END);
    f.offset_ = end < 0 ? 0 : static_cast<uint64_t>(end);
  }
  return f;
}

File File::open_update(std::string path) {
  return open_with(std::move(path), Mode::kBinary, O_RDWR, 0);
}

File File::create_exclusive(std::string path, Mode mode, unsigned perms) {
  return open_with(std::move(path), mode, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, perms);
}

Status File::status() const {
  if (fd_ >= 0) return Status::kOk;
  if (error_ == ENOENT || error_ == ENOTDIR) return Status::kNotFound;
  return Status::kFailed;
}

bool File::fill() {
  if (eof_ || fd_ < 0) return false;
  if (!in_) in_ = std::make_unique_for_overwrite<char[]>(in_cap_);
  // Reading after writing: the output goes out first so the read sees it.
  if (!out_.empty() && !flush_out()) return false;
  ssize_t n;
  do {
    n = host::read(fd_, in_.get(), in_cap_);
  } while (n < 0 && errno == EINTR);
  in_pos_ = 0;
  if (n <= 0) {
    in_len_ = 0;
    if (n < 0 && !failed_) error_ = errno;  // a write error stays the one reported
    eof_ = true;
    return false;
  }
  in_len_ = static_cast<size_t>(n);
  offset_ += in_len_;
  return true;
}

int File::get_byte() {
  if (ctrl_z_) return -1;
  if (in_pos_ == in_len_ && !fill()) return -1;
  const auto c = static_cast<unsigned char>(in_[in_pos_]);
  if (mode_ == Mode::kBinary) {
    ++in_pos_;
    return c;
  }
  if (c == kCtrlZ) {
    // The end of the text for good; the byte stays unread.
    ctrl_z_ = true;
    return -1;
  }
  ++in_pos_;
  if (c != '\r') return c;
  // A CR is looked at together with the byte after it, which may sit in the
  // next buffer; a CR at the very end stays a lone CR.
  if (in_pos_ == in_len_ && !fill()) return '\r';
  if (in_[in_pos_] == '\n') {
    ++in_pos_;
    return '\n';
  }
  return '\r';
}

size_t File::read_line(char* buf, size_t cap) {
  if (cap == 0) return 0;
  size_t n = 0;
  while (n + 1 < cap) {
    if (mode_ == Mode::kBinary && in_pos_ < in_len_) {
      // Fast path: copy up to the LF straight out of the buffer.
      const size_t avail = std::min(in_len_ - in_pos_, cap - 1 - n);
      const char* start = in_.get() + in_pos_;
      const void* lf = std::memchr(start, '\n', avail);
      const size_t take = lf ? static_cast<const char*>(lf) - start + 1 : avail;
      std::memcpy(buf + n, start, take);
      n += take;
      in_pos_ += take;
      if (lf) break;
      continue;
    }
    if (mode_ == Mode::kText && in_pos_ < in_len_) {
      // Text fast path: plain bytes up to the next CR, LF or 0x1A.
      const size_t avail = std::min(in_len_ - in_pos_, cap - 1 - n);
      const char* start = in_.get() + in_pos_;
      // Each search stops at the earliest stop found so far.
      size_t take = avail;
      for (const char stop : {'\n', '\r', static_cast<char>(kCtrlZ)}) {
        if (const void* at = std::memchr(start, stop, take)) {
          take = static_cast<size_t>(static_cast<const char*>(at) - start);
        }
      }
      std::memcpy(buf + n, start, take);
      n += take;
      in_pos_ += take;
      if (take == avail) continue;
      if (start[take] == '\n') {
        buf[n++] = '\n';
        ++in_pos_;
        break;
      }
    }
    const int c = get_byte();
    if (c < 0) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n;
}

size_t File::read(void* buf, size_t n) {
  auto* out = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    if (mode_ == Mode::kBinary && in_pos_ < in_len_) {
      const size_t take = std::min(in_len_ - in_pos_, n - got);
      std::memcpy(out + got, in_.get() + in_pos_, take);
      got += take;
      in_pos_ += take;
      continue;
    }
    if (mode_ == Mode::kBinary && n - got >= kBufferSize && !eof_ && fd_ >= 0) {
      // A large read goes straight into the caller's memory.
      if (!out_.empty() && !flush_out()) break;
      ssize_t r;
      do {
        r = host::read(fd_, out + got, n - got);
      } while (r < 0 && errno == EINTR);
      if (r <= 0) {
        if (r < 0 && !failed_) error_ = errno;
        eof_ = true;
        break;
      }
      got += static_cast<size_t>(r);
      offset_ += static_cast<uint64_t>(r);
      continue;
    }
    if (mode_ == Mode::kText && in_pos_ < in_len_) {
      // Plain bytes, LF included, go across as a block; CR and 0x1A below.
      const size_t avail = std::min(in_len_ - in_pos_, n - got);
      const char* start = in_.get() + in_pos_;
      size_t take = 0;
      while (take < avail && start[take] != '\r' && start[take] != static_cast<char>(kCtrlZ)) {
        ++take;
      }
      std::memcpy(out + got, start, take);
      got += take;
      in_pos_ += take;
      if (take == avail) continue;
    }
    const int c = get_byte();
    if (c < 0) break;
    out[got++] = static_cast<char>(c);
  }
  return got;
}

bool File::at_end() {
  if (ctrl_z_) return true;
  if (in_pos_ == in_len_ && !fill()) return true;
  if (mode_ == Mode::kText && static_cast<unsigned char>(in_[in_pos_]) == kCtrlZ) {
    ctrl_z_ = true;
    return true;
  }
  return false;
}

bool File::flush_out() {
  if (const int e = write_all(fd_, out_.data(), out_.size(), &offset_); e != 0) {
    error_ = e;
    failed_ = true;
  }
  out_.clear();
  return !failed_;
}

bool File::copy_from(File& source, uint64_t offset, uint64_t length) {
  if (fd_ < 0 || source.fd_ < 0) {
    failed_ = true;
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  if (failed_) return false;
  if (length == 0) return true;
  // Whatever was written before goes first, and the kernel's position is
  // where this file's next byte belongs.
  if (!write("", 0) || (!out_.empty() && !flush_out())) return false;
  bool in_kernel = true;
  std::unique_ptr<char[]> buffer;
  auto fail = [&](int e) {
    error_ = e;
    failed_ = true;
    return false;
  };
  while (length > 0) {
    if (const int e = fault::step(); e != 0) return fail(e);
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, uint64_t{1} << 30));
    if (in_kernel) {
      loff_t from = static_cast<loff_t>(offset);
      const ssize_t n = host::copy_file_range(source.fd_, &from, fd_, chunk);
      if (n > 0) {
        offset += static_cast<uint64_t>(n);
        offset_ += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
        continue;
      }
      if (n == 0) return fail(EIO);
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EBADF && errno != ETXTBSY && errno != EPERM) {
        return fail(errno);
      }
      in_kernel = false;  // this pair of files takes the buffered copy
      buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    }
    const ssize_t got = host::pread(source.fd_, buffer.get(), std::min(chunk, kBufferSize),
                                    static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno);
    if (got == 0) return fail(EIO);
    if (const int e = write_all(fd_, buffer.get(), static_cast<size_t>(got), &offset_); e != 0) {
      return fail(e);
    }
    offset += static_cast<uint64_t>(got);
    length -= static_cast<uint64_t>(got);
  }
  return true;
}

bool File::write_pieces(std::span<const std::string_view> pieces) {
  if (mode_ == Mode::kText || in_len_ > 0) {
    for (const std::string_view piece : pieces) {
      if (!write(piece)) return false;
    }
    return !failed_;
  }
  // Whatever was written before goes first.
  if (!write("", 0) || (!out_.empty() && !flush_out())) return false;
  std::vector<iovec> batch;
  batch.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
  size_t next = 0;
  while (next < pieces.size() || !batch.empty()) {
    while (next < pieces.size() && batch.size() < IOV_MAX) {
      const std::string_view piece = pieces[next++];
      if (!piece.empty()) batch.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    if (batch.empty()) break;
    if (const int e = fault::step(); e != 0) {
      error_ = e;
      failed_ = true;
      return false;
    }
    const ssize_t w = host::writev(fd_, batch.data(), static_cast<int>(batch.size()));
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      failed_ = true;
      return false;
    }
    offset_ += static_cast<uint64_t>(w);
    // A short write leaves the rest of the batch for the next call.
    size_t done = static_cast<size_t>(w), drop = 0;
    while (drop < batch.size() && done >= batch[drop].iov_len) done -= batch[drop++].iov_len;
    batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(drop));
    if (!batch.empty()) {
      batch.front().iov_base = static_cast<char*>(batch.front().iov_base) + done;
      batch.front().iov_len -= done;
    }
  }
  return true;
}

bool File::write(const void* data, size_t n) {
  if (fd_ < 0) {
    failed_ = true;
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  if (failed_) return false;
  if (in_len_ > 0) {
    // Writing after reading: go back to where the reader stands.
    const uint64_t pos = offset_ - (in_len_ - in_pos_);
    if (host::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
      error_ = errno;
      failed_ = true;
      return false;
    }
    offset_ = pos;
    in_pos_ = in_len_ = 0;
  }
  eof_ = false;
  const auto* p = static_cast<const char*>(data);
  // The output buffer starts at the size of the first write (text mode
  // adds a CR to some lines) and grows with what is written, up to
  // kBufferSize: the many small files take no more than they hold.
  if (out_.capacity() < kMinOutputBuffer)
    out_.reserve(std::clamp(n + n / 8, kMinOutputBuffer, kBufferSize));
  if (mode_ == Mode::kBinary) {
    if (out_.size() + n > kBufferSize && !out_.empty() && !flush_out()) return false;
    if (n >= kBufferSize) {
      // A large block goes out straight from the caller's memory.
      if (const int e = write_all(fd_, p, n, &offset_); e != 0) {
        error_ = e;
        failed_ = true;
        return false;
      }
      return true;
    }
    out_.append(p, n);
    return true;
  }
  for (size_t i = 0; i < n;) {
    if (out_.size() + 2 > kBufferSize && !flush_out()) return false;
    const size_t room = kBufferSize - out_.size() - 1;
    const size_t limit = std::min(n - i, room);
    const void* lf = std::memchr(p + i, '\n', limit);
    const size_t run = lf ? static_cast<const char*>(lf) - (p + i) : limit;
    out_.append(p + i, run);
    i += run;
    if (lf) {
      out_.append("\r\n", 2);
      ++i;
    }
  }
  return true;
}

bool File::seek(uint64_t offset) {
  if (fd_ < 0) return false;
  if (!out_.empty() && !flush_out()) return false;
  if (host::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  offset_ = offset;
  in_pos_ = in_len_ = 0;
  eof_ = false;
  ctrl_z_ = false;
  return true;
}

uint64_t File::tell() {
  if (fd_ < 0) return 0;
  return offset_ - (in_len_ - in_pos_) + out_.size();
}

uint64_t File::size() {
  if (fd_ < 0) return 0;
  struct stat st;
  if (host::fstat(fd_, &st) != 0) return 0;
  return std::max<uint64_t>(static_cast<uint64_t>(st.st_size), offset_ + out_.size());
}

bool File::unchanged(uint64_t expected) {
  if (fd_ < 0) return false;
  struct stat st;
  if (host::fstat(fd_, &st) != 0 || st.st_nlink == 0) return false;
  return std::max<uint64_t>(static_cast<uint64_t>(st.st_size), offset_ + out_.size()) == expected;
}

bool File::flush() {
  if (fd_ < 0) return false;
  if (!out_.empty()) flush_out();
  return !failed_;
}

bool File::sync() {
  if (!flush()) return false;
  if (!fsync_fd(fd_)) {
    error_ = errno;
    failed_ = true;
    return false;
  }
  return true;
}

bool File::start_sync() {
  if (!flush()) return false;
  // Only a hint: a file system that refuses it is synced by sync() alone.
  host::start_writeback(fd_);
  return true;
}

bool File::sync_together(std::initializer_list<File*> files) {
  return sync_together(std::span<File* const>(files.begin(), files.size()));
}

bool File::sync_together(std::span<File* const> files) { return sync_together(files, {}); }

bool File::sync_together(std::span<File* const> files, std::span<const std::string> dirs) {
  bool ok = true;
  bool same_fs = true;
  dev_t dev = 0;
  bool first = true;
  const auto on_device = [&](bool known, dev_t d) {
    if (!known || (!first && d != dev)) same_fs = false;
    if (known) dev = d;
    first = first && !known;
  };
  for (File* f : files) {
    if (!f->flush()) ok = false;
    struct stat st {};
    on_device(f->fd_ >= 0 && host::fstat(f->fd_, &st) == 0, st.st_dev);
  }
  for (const std::string& dir : dirs) {
    struct stat st {};
    on_device(host::stat(HostName(dir).c_str(), &st) == 0, st.st_dev);
  }
  if (!ok) return false;
  auto mark = [&](int e) {
    for (File* f : files) {
      f->error_ = e;
      f->failed_ = true;
    }
    return false;
  };
  if (same_fs && !files.empty() && files.size() + dirs.size() > 1) {
    if (const int e = fault::step(); e != 0) return mark(e);
    if (host::syncfs(files.front()->fd_) == 0) return true;
    return mark(errno);
  }
  for (File* f : files) {
    if (!f->sync()) ok = false;
  }
  for (const std::string& dir : dirs) {
    if (!fsync_dir(dir)) ok = false;
  }
  return ok;
}

bool File::close() {
  if (fd_ < 0) return false;
  bool ok = flush();
  if (writable_) {
    if (const int e = fault::step(); e != 0) {
      error_ = e;
      ok = false;
    }
  }
  if (host::close(fd_) != 0 && errno != EINTR) {
    error_ = errno;
    ok = false;
  }
  fd_ = -1;
  if (!ok) failed_ = true;
  return ok;
}

bool read_whole_line(File& file, std::string* line) {
  line->clear();
  char piece[1024];
  while (const size_t n = file.read_line(piece, sizeof piece)) {
    line->append(piece, n);
    if (piece[n - 1] == '\n') break;
  }
  return !line->empty();
}

bool replace_file(const std::string& work, const std::string& target) {
  {
    const HostName host(work);
    const int fd = host::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync_fd(fd);
    host::close(fd);
    if (!synced) return false;
  }
  return replace_synced_file(work, target);
}

bool replace_synced_file(const std::string& work, const std::string& target) {
  if (!rename_file(work, target)) return false;
  return fsync_dir(parent_dir(target));
}

bool sync_directory(const std::string& dir) { return fsync_dir(dir); }

bool sync_parent_directories(std::span<const std::string> paths) {
  std::vector<std::string> done;
  bool ok = true;
  for (const std::string& path : paths) {
    std::string dir = parent_dir(path);
    if (std::find(done.begin(), done.end(), dir) != done.end()) continue;
    ok = fsync_dir(dir) && ok;
    done.push_back(std::move(dir));
  }
  return ok;
}

bool remove_file(const std::string& path) {
  if (const int e = fault::step_freeing(); e != 0) {
    errno = e;
    return false;
  }
  return host::unlink(HostName(path).c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to) {
  if (const int e = fault::step(); e != 0) {
    errno = e;
    return false;
  }
  return host::rename(HostName(from).c_str(), HostName(to).c_str()) == 0;
}

bool link_file(const std::string& existing, const std::string& name) {
  if (const int e = fault::step(); e != 0) {
    errno = e;
    return false;
  }
  return host::link(HostName(existing).c_str(), HostName(name).c_str()) == 0;
}

bool truncate_file(const std::string& path, uint64_t size) {
  if (const int e = fault::step_freeing(); e != 0) {
    errno = e;
    return false;
  }
  int r;
  do {
    r = host::truncate(HostName(path).c_str(), static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool append_with_rollback(const std::string& path, std::string_view data, Mode mode,
                          unsigned perms) {
  File f = File::open_append(path, mode, perms);
  if (!f.ok()) return false;
  const uint64_t before = f.tell();
  const bool wrote = f.write(data);
  const bool closed = f.close();
  if (wrote && closed) return true;
  truncate_file(path, before);
  return false;
}

bool append_record(const std::string& path, const void* record, size_t len) {
  if (len == 0) return false;
  File f = File::open_update(path);
  if (f.status() == Status::kNotFound) {
    File created = File::open_append(path, Mode::kBinary, 0600);
    if (!created.close()) return false;
    f = File::open_update(path);
  }
  if (!f.ok()) return false;
  const uint64_t pos = f.size() / len * len;
  bool ok = f.seek(pos) && f.write(record, len);
  ok = f.close() && ok;
  // A short tail after `pos` was a broken fragment that this record was to
  // overwrite; the rollback keeps the whole records only.
  if (!ok) truncate_file(path, pos);
  return ok;
}

std::string numbered_name(const std::string& base, int n, NumberPad pad) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, pad == NumberPad::kZeros ? ".%03d" : ".%3d",
                ((n % kNumberedNameCount) + kNumberedNameCount) % kNumberedNameCount);
  std::string name;
  name.reserve(base.size() + std::strlen(suffix));
  name.append(base).append(suffix);
  return name;
}

File create_numbered(const std::string& base, std::string* path_out, Mode mode, unsigned perms,
                     NumberPad pad) {
  File f;
  for (int n = 0; n < kNumberedNameCount; ++n) {
    f = File::create_exclusive(numbered_name(base, n, pad), mode, perms);
    if (f.ok() && path_out) *path_out = f.path();
    if (f.ok() || f.error() != EEXIST) return f;
  }
  return f;
}

bool write_file_replacing(const std::string& path, const void* data, size_t n, Mode mode,
                          unsigned perms) {
  std::string work;
  File file = create_numbered(path, &work, mode, perms);
  if (!file.ok()) return false;
  bool ok = file.write(data, n);
  ok = file.sync() && ok;
  ok = file.close() && ok;
  ok = ok && replace_file(work, path);
  if (!ok) remove_file(work);
  return ok;
}

}  // namespace dos
