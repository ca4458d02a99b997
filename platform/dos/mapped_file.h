// A whole file read once into memory, for a reader that checks a file
// completely before it writes anything from it: the bytes it checked are
// the bytes it copies. A regular file is mapped read-only (no copy out of
// the page cache); where it cannot be, it is read into memory. A mapped
// file that another process cuts short meanwhile ends this one when the
// lost bytes are touched, as a kill would: callers keep that safe (a run
// journal, or nothing written yet).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/file.h"

namespace dos {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // kNotFound for a missing file; kFailed when it cannot be opened or read
  // whole (a directory, a read error, a file that shrinks meanwhile).
  Status open(const std::string& path);
  std::string_view bytes() const { return {data_, size_}; }

  // Lets the bytes and the file go. When this was the last reference to a
  // file that has lost its name (a rename replaced it), the kernel frees
  // the file now.
  void close();

 private:
  void unmap();

  int fd_ = -1;
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  std::unique_ptr<char[]> copy_;  // the bytes when the file was read instead
};

}  // namespace dos
