/*
 * Holds a file's bytes for reading, from a mapping when mmap succeeds and from a heap copy
 * otherwise. open() first drops whatever the object held, then sets the descriptor, size and data
 * pointer that bytes() and unmap() rely on. The descriptor stays open beside the bytes until
 * close(), a move or the destructor.
 */
#include "platform/dos/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/dos/host_calls.h"
#include "platform/dos/path.h"

namespace dos {

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    if (fd_ >= 0) host::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    // Moving the pointer leaves the heap block where it is, so the data_ taken above still points
    // into it.
    copy_ = std::move(other.copy_);
  }
  return *this;
}

MappedFile::~MappedFile() {
  unmap();
  if (fd_ >= 0) host::close(fd_);
}

void MappedFile::unmap() {
  // Needs the size given to mmap, so it runs before size_ is cleared.
  if (mapped_) ::munmap(const_cast<char*>(data_), size_);
  mapped_ = false;
  copy_.reset();
  data_ = nullptr;
  size_ = 0;
}

Status MappedFile::open(const std::string& path) {
  *this = MappedFile();
  const std::string host_path = to_host(path);
  do {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the S_ISREG check then
    // turns it down.
    fd_ = host::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return errno == ENOENT || errno == ENOTDIR ? Status::kNotFound : Status::kFailed;
  struct stat st;
  if (host::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return Status::kFailed;
  size_ = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file succeeds here with empty bytes().
  if (size_ == 0) return Status::kOk;
  // Mapped and populated at once: one call instead of a fault per page.
  void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, 0);
  if (map != MAP_FAILED) {
    data_ = static_cast<const char*>(map);
    mapped_ = true;
    return Status::kOk;
  }
  copy_ = std::make_unique_for_overwrite<char[]>(size_);
  for (size_t got = 0; got < size_;) {
    const ssize_t n = host::pread(fd_, copy_.get() + got, size_ - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 before size_ bytes means the file shrank, and a partial copy is not kept.
    if (n <= 0) {
      unmap();
      return Status::kFailed;
    }
    got += static_cast<size_t>(n);
  }
  data_ = copy_.get();
  return Status::kOk;
}

void MappedFile::close() {
  unmap();
  if (fd_ >= 0) host::close(std::exchange(fd_, -1));
}

}  // namespace dos
