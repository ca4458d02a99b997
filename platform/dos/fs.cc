/*
 * Wraps the host's file calls so that callers can use internal path names. Each path goes through
 * HostName on its way to a host call, and names coming back go through from_host. Failures are
 * reported as a status, false, zero or an empty result. free_space resolves a drive letter first,
 * then climbs from the requested path to a name that exists. find_files lists a directory,
 * converts the names and keeps those that wildcard_match accepts, using the character helpers that
 * treat a Shift_JIS pair as one unit.
 */
#include "platform/dos/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/dos/fault.h"
#include "platform/dos/host_calls.h"
#include "platform/dos/path.h"

namespace dos {

FileInfo file_info(const std::string& path) {
  FileInfo info;
  struct stat st;
  if (host::stat(HostName(path).c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is a plain file, so nothing can exist below it; that
    // counts as missing, not as a failure.
    info.status = errno == ENOENT || errno == ENOTDIR ? Status::kNotFound : Status::kFailed;
    return info;
  }
  info.status = Status::kOk;
  info.size = static_cast<uint64_t>(st.st_size);
  info.mtime = st.st_mtim;
  info.is_directory = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  // The mask drops the file type bits and keeps set-user-ID, set-group-ID and sticky along with
  // the rwx bits.
  info.permissions = unsigned(st.st_mode) & 07777u;
  info.device = uint64_t(st.st_dev);
  info.inode = uint64_t(st.st_ino);
  return info;
}

bool is_writable(const std::string& path) {
  return host::access(HostName(path).c_str(), W_OK) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
  const FileInfo x = file_info(a);
  const FileInfo y = file_info(b);
  // Both statuses must be checked first: two missing paths both carry device 0 and inode 0 and
  // would otherwise compare equal.
  return x.status == Status::kOk && y.status == Status::kOk && x.device == y.device &&
         x.inode == y.inode;
}

bool name_exists(const std::string& path) {
  struct stat st;
  return host::lstat(HostName(path).c_str(), &st) == 0;
}

bool first_free_numbered_name(const std::string& base, std::string* out, NumberPad pad) {
  for (int n = 0; n < kNumberedNameCount; ++n) {
    *out = numbered_name(base, n, pad);
    // The name is only looked up, not created or reserved.
    if (!name_exists(*out)) return true;
  }
  return false;
}

bool is_own_regular_file(const std::string& path) {
  struct stat st;
  // lstat reports a symlink's own type, so S_ISREG rejects a link even when its target is a
  // regular file.
  return host::lstat(HostName(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid();
}

bool is_directory(const std::string& path) {
  struct stat st;
  return host::stat(HostName(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t file_size64(const std::string& path) {
  struct stat st;
  // An empty file also gives 0; file_info tells the two cases apart by its status.
  if (host::stat(HostName(path).c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool mtime_later(const timespec& a, const timespec& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec > b.tv_sec;
  // Nanoseconds decide only when the seconds are equal, so {101, 0} is later than {100,
  // 999999999}.
  return a.tv_nsec > b.tv_nsec;
}

bool set_mtime(const std::string& path, const timespec& t) {
  return host::set_mtime(HostName(path).c_str(), t) == 0;
}

bool make_directory(const std::string& path, unsigned perms) {
  // A nonzero step value becomes errno and the directory is not made, so callers see it just like
  // a failed mkdir.
  if (const int e = fault::step(); e != 0) {
    errno = e;
    return false;
  }
  return host::mkdir(HostName(path).c_str(), perms) == 0;
}

bool set_permissions(const std::string& path, unsigned perms) {
  return host::chmod(HostName(path).c_str(), perms) == 0;
}

bool change_directory(const std::string& path) { return host::chdir(HostName(path).c_str()) == 0; }

std::string current_directory() {
  const std::string cwd = host::getcwd();
  return cwd.empty() ? "" : from_host(cwd);
}

namespace {

// A seam for the whole-program tests, which cannot fill a real drive:
// KORVAN_FREE_SPACE_CAP="BYTES:DIR" reports at most BYTES free for DIR
// (a host path) and everything below it.
uint64_t capped_free_bytes(const std::string& host_dir, uint64_t bytes) {
  const char* cap = std::getenv("KORVAN_FREE_SPACE_CAP");
  if (cap == nullptr) return bytes;
  const std::string_view text(cap);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return bytes;
  uint64_t limit = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + colon, limit);
  // The number must run right up to the colon: "10x:/tmp" stops at the x, and the whole setting is
  // then ignored, as it is for a number too large for 64 bits.
  if (error != std::errc() || end != text.data() + colon) return bytes;
  std::string_view dir = text.substr(colon + 1);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  // The prefix must end at a path boundary: a DIR of "/tmp/a" covers "/tmp/a" and "/tmp/a/b" but
  // not "/tmp/ab".
  const bool inside =
      host_dir.starts_with(dir) && (host_dir.size() == dir.size() || host_dir[dir.size()] == '/');
  return inside ? std::min(bytes, limit) : bytes;
}

}  // namespace

FreeSpace free_space(const std::string& path) {
  FreeSpace result;
  const HostPath resolved = resolve_drive(path);
  if (resolved.status != Status::kOk) {
    result.status = Status::kNotFound;
    return result;
  }
  // A drive exists only while its directory does.
  std::string root;
  if (drive_letter(path) != 0) {
    // Resolving the two characters "P:" alone gives the drive's own directory, which also serves
    // as the upper bound of the walk below.
    root = resolve_drive(path.substr(0, 2)).path;
    if (!is_directory(root)) {
      result.status = Status::kNotFound;
      return result;
    }
  }
  // Walk up to the nearest name that exists: a file about to be created
  // lives on the file system of its directory.
  std::string dir = resolved.path.empty() ? "." : resolved.path;
  for (;;) {
    struct statvfs vfs;
    if (host::statvfs(HostName(dir).c_str(), &vfs) == 0) {
      result.status = Status::kOk;
      // The cap is compared with host paths, hence to_host. Both factors are widened before
      // multiplying so the product is computed in 64 bits.
      result.bytes = capped_free_bytes(
          to_host(dir), static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize));
      result.allocation_unit = static_cast<uint64_t>(vfs.f_frsize);
      return result;
    }
    // Only a missing name is a reason to climb. Other errors, or reaching the drive's root, "." or
    // "/", end the walk with the default kFailed status.
    if ((errno != ENOENT && errno != ENOTDIR) || dir == root || dir == "." || dir == "/") {
      return result;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const size_t slash = dir.rfind('/');
    // resize() rather than assigning a literal: GCC 12 at -O2 warns
    // falsely about an overlapping copy in the literal assignment.
    if (slash == std::string::npos) {
      dir.assign(1, '.');
    } else {
      // A relative "a/b" becomes "a" and then "."; an absolute "/x" keeps its slash and becomes
      // "/".
      dir.resize(slash == 0 ? 1 : slash);
    }
  }
}

namespace {

// One character of a name: a Shift_JIS pair counts as one.
size_t char_len(const std::string& s, size_t i) {
  // A lead byte with nothing after it counts as one character, so callers never read past the end
  // of the string.
  return is_sjis_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_char(const std::string& p, size_t pi, size_t plen, const std::string& n, size_t ni,
               size_t nlen) {
  if (plen != nlen) return false;
  if (plen == 1) return fold(p[pi]) == fold(n[ni]);
  // Both bytes must be equal as they stand: folding a trail byte that happens to look like a
  // letter would turn it into a different character.
  return p[pi] == n[ni] && p[pi + 1] == n[ni + 1];
}

bool match_here(const std::string& pattern, const std::string& name) {
  // Iterative match with one back-track point, the last '*'.
  size_t p = 0, n = 0;
  // star_p is the pattern position just after the last '*', and star_n is where in the name the
  // text after that '*' is being tried. With "*.idx" and "a.b.idx", star_n moves from 0 to 3
  // before the rest fits.
  size_t star_p = std::string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_n = n;
      continue;
    }
    if (p < pattern.size()) {
      const size_t plen = char_len(pattern, p);
      const size_t nlen = char_len(name, n);
      // A '?' also accepts a two-byte character, and n then moves by both bytes.
      if ((plen == 1 && pattern[p] == '?' && !(nlen == 1 && name[n] == '.')) ||
          same_char(pattern, p, plen, name, n, nlen)) {
        p += plen;
        n += nlen;
        continue;
      }
    }
    if (star_p == std::string::npos) return false;
    // The '*' takes in one more whole character, so a retry doesn't start in the middle of a pair.
    star_n += char_len(name, star_n);
    n = star_n;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool wildcard_match(const std::string& pattern, const std::string& name) {
  if (match_here(pattern, name)) return true;
  // As on DOS, "name.*" also takes a name without any extension.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos) {
    // "temp.*" is retried as "temp", which takes "temp" but not "tempo"; "*.*" becomes "*" and
    // takes any name without a dot.
    return match_here(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

std::vector<std::string> find_files(const std::string& dir, const std::string& pattern) {
  static const std::string kHere = ".";
  std::vector<std::string> names;
  // A directory that can't be listed gives the same empty result as one without matches.
  if (!host::list_directory(HostName(dir.empty() ? kHere : dir).c_str(), &names)) return {};
  // The host's names become ours in place; those the pattern misses go.
  size_t kept = 0;
  for (std::string& name : names) {
    name = from_host(name);
    if (!wildcard_match(pattern, name)) continue;
    // Until the first miss, kept points at the current name itself, and moving a string onto
    // itself may lose its contents.
    if (&names[kept] != &name) names[kept] = std::move(name);
    ++kept;
  }
  names.resize(kept);
  // The order is by byte value, so capitals sort before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace dos
