// Paths and drives.
//
// The system builds paths with '/'. Paths typed by the user or read from
// settings may use '\' too and are normalised once; a 0x5C that is a
// Shift_JIS trail byte is never a separator. "X:" exists only at the start
// of a path and maps through the environment variable KORVAN_DRIVE_X (a
// directory); an unmapped letter is an invalid drive.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/file.h"
#include "platform/dos/sjis.h"

namespace dos {

inline constexpr char kPathSeparator = '/';

// '\' to '/', leaving Shift_JIS trail bytes alone.
std::string normalise_path(std::string_view path);
// True when the text ends in '/' or '\' (a trail byte 0x5C does not count).
bool ends_with_separator(std::string_view path);
// The drive letter in upper case when the path starts with "X:", else 0.
char drive_letter(std::string_view path);

struct HostPath {
  Status status = Status::kOk;  // kNotFound: the drive is not mapped
  std::string path;             // internal encoding, drive resolved
};
// Resolves a leading drive through KORVAN_DRIVE_<L> and normalises.
HostPath resolve_drive(std::string_view path);

// Conversions at the host boundary. Internal text is Shift_JIS (CP932); the
// host side uses the locale's encoding (UTF-8 by default; a Shift_JIS/CP932
// locale passes bytes through). Unconvertible bytes are kept as they are.
std::string to_host(std::string_view sjis);
std::string from_host(std::string_view host);
// A path as the host takes it, for the calls made on it: the path itself
// when to_host would leave it as it is (ASCII, or a Shift_JIS host), so
// that the calls on such paths copy nothing; else its conversion. It
// refers to `path`, which must outlive it.
class HostName {
 public:
  explicit HostName(const std::string& path);
  explicit HostName(std::string&&) = delete;  // it would outlive a temporary
  const char* c_str() const { return converted_ ? text_.c_str() : path_.c_str(); }

 private:
  const std::string& path_;
  std::string text_;
  bool converted_ = false;
};
// True when the locale's character set is Shift_JIS or CP932.
bool host_is_sjis();

}  // namespace dos
