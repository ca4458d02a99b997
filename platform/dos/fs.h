// File-system queries: existence, sizes, times, free space, directory search.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos/file.h"

namespace dos {

struct FileInfo {
  Status status = Status::kNotFound;
  uint64_t size = 0;
  timespec mtime{};
  bool is_directory = false;
  bool is_regular = false;
  unsigned permissions = 0;  // the mode bits (07777)
  uint64_t device = 0;       // st_dev and st_ino: which file it is
  uint64_t inode = 0;
};

// lstat-free stat of the path (follows symlinks).
FileInfo file_info(const std::string& path);
// True when this process may write the file (access(W_OK)).
bool is_writable(const std::string& path);
// True when both paths name one existing file or directory (the same device
// and inode), however they are spelled: through symlinks, "./", "../".
bool same_file(const std::string& a, const std::string& b);
// True when anything, even a dangling symlink, has the name.
bool name_exists(const std::string& path);
// The first numbered work name of `base` (numbered_name, 0 .. 999) that
// nothing has, not even a dangling symlink. True with *out set; false when
// all are taken (*out then holds the last one tried).
bool first_free_numbered_name(const std::string& base, std::string* out,
                              NumberPad pad = NumberPad::kZeros);
bool is_directory(const std::string& path);
// True when the name itself (a symlink is not followed) is a regular file
// owned by this process's effective user.
bool is_own_regular_file(const std::string& path);
// Size in bytes; 0 when missing.
uint64_t file_size64(const std::string& path);
// 1 when a's mtime is strictly later than b's (full precision).
bool mtime_later(const timespec& a, const timespec& b);
// Sets a file's modification time (tests and tools).
bool set_mtime(const std::string& path, const timespec& t);
bool make_directory(const std::string& path, unsigned perms = 0755);
bool set_permissions(const std::string& path, unsigned perms);
// The process's current directory (children start there). False when the
// change fails; the current directory then stays as it was.
bool change_directory(const std::string& path);
// The current directory as an absolute internal path, or "" on failure.
std::string current_directory();

struct FreeSpace {
  Status status = Status::kFailed;  // kNotFound: an invalid (unmapped) drive
  uint64_t bytes = 0;
  uint64_t allocation_unit = 0;  // f_frsize: the file system's block in bytes
};
// Free space of the file system holding `path`: statvfs of the nearest
// existing directory, f_bavail * f_frsize in 64 bits. A leading "X:" is
// resolved through the drive map first. For the whole-program tests,
// KORVAN_FREE_SPACE_CAP="BYTES:DIR" caps the figure at BYTES for the host
// directory DIR and below.
FreeSpace free_space(const std::string& path);
// 64-bit value saturated into 32 bits.
inline uint32_t saturate32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

// Names in `dir` matching a DOS wildcard pattern ('*', '?'), compared
// ignoring ASCII case, sorted. "." and ".." are never listed.
std::vector<std::string> find_files(const std::string& dir, const std::string& pattern);
// DOS wildcard match ignoring ASCII case: '?' one character other than '.'
// (so "mbox????" never takes "mbox.tbl"), '*' any run, and a final ".*" also
// takes a name without a dot. A Shift_JIS pair is one character.
bool wildcard_match(const std::string& pattern, const std::string& name);

}  // namespace dos
