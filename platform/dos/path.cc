/*
 * Turns path text into the form the layer works with and carries it across the host boundary.
 * Internally a path is Shift_JIS with '/' separators; a drive's directory comes from the
 * environment in the host's encoding and is converted before it is joined. Scans for separators
 * run from the front, since only that tells a trail byte from a character of its own. Both
 * conversion directions return ASCII text unchanged before asking for the locale, and otherwise
 * use a converter kept per thread.
 */
#include "platform/dos/path.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace dos {

// Steps over two-byte characters whole: 0x83 0x5C stays as it is, while the 0x5C in "a\b" becomes
// '/'. A lead byte at the very end has no partner and is copied unchanged.
std::string normalise_path(std::string_view path) {
  std::string out(path);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (is_sjis_lead(c) && i + 1 < out.size()) {
      ++i;  // the trail byte may be 0x5C and is never a separator
    } else if (c == '\\') {
      out[i] = kPathSeparator;
    }
  }
  return out;
}

// The last byte alone cannot decide, as 0x5C may be the second half of a character. Empty text
// gives false.
bool ends_with_separator(std::string_view path) {
  bool last_is_separator = false;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (is_sjis_lead(c) && i + 1 < path.size()) {
      ++i;
      last_is_separator = false;
    } else {
      last_is_separator = c == '/' || c == '\\';
    }
  }
  return last_is_separator;
}

char drive_letter(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return 0;
  const char c = path[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return c;
  return 0;
}

// With drive C mapped to "/data/", "c:\sub\f" gives "/data/sub/f", "c:f" gives "/data/f" and "c:"
// gives "/data". A drive has no current directory of its own here. Unset and empty variables both
// count as unmapped.
HostPath resolve_drive(std::string_view path) {
  HostPath result;
  const char letter = drive_letter(path);
  if (letter == 0) {
    result.path = normalise_path(path);
    return result;
  }
  const std::string var = std::string("KORVAN_DRIVE_") + letter;
  const char* value = std::getenv(var.c_str());
  if (value == nullptr || *value == '\0') {
    result.status = Status::kNotFound;
    return result;
  }
  std::string dir = from_host(value);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string rest = normalise_path(path.substr(2));
  if (rest.empty()) {
    result.path = dir;
  } else if (rest[0] == kPathSeparator) {
    // A root mapping keeps its single '/', so joining it blindly would give "//x" for "c:/x".
    result.path = dir == "/" ? rest : dir + rest;
  } else {
    result.path = dir == "/" ? dir + rest : dir + kPathSeparator + rest;
  }
  return result;
}

namespace {

bool is_ascii(std::string_view s) {
  // Eight bytes at a time: no byte of an ASCII text has its top bit set.
  constexpr uint64_t kTopBits = 0x8080808080808080u;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    // Copied rather than read through a cast pointer, since the text need not be aligned for a
    // 64-bit load.
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & kTopBits) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

// The locale's character set, with the C locale's ASCII taken as UTF-8 (a
// plain C locale is how most programs start; UTF-8 is the sound default).
std::string host_codeset() {
  const char* cs = nl_langinfo(CODESET);
  if (cs == nullptr || *cs == '\0' || strcasecmp(cs, "ANSI_X3.4-1968") == 0 ||
      strcasecmp(cs, "ASCII") == 0 || strcasecmp(cs, "US-ASCII") == 0) {
    return "UTF-8";
  }
  return cs;
}

bool codeset_is_sjis(const std::string& cs) {
  static const char* const kNames[] = {"SHIFT_JIS",   "SHIFT-JIS", "SJIS",      "CP932",
                                       "WINDOWS-31J", "MS_KANJI",  "CSSHIFTJIS"};
  for (const char* name : kNames) {
    if (strcasecmp(cs.c_str(), name) == 0) return true;
  }
  return false;
}

// One cached conversion descriptor per direction and thread, reopened when
// the locale's character set changes.
class Converter {
 public:
  // Opens nothing yet: codeset_ starts empty and host_codeset() never returns an empty name, so
  // the first convert() opens the descriptor.
  explicit Converter(bool to_host) : to_host_(to_host) {}
  ~Converter() { close(); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string convert(std::string_view in, const std::string& codeset) {
    if (codeset != codeset_) {
      close();
      // Recorded before the outcome is known, so a failed open is not retried on every call; text
      // passes through unchanged until the character set changes.
      codeset_ = codeset;
      cd_ = to_host_ ? iconv_open(codeset.c_str(), "CP932") : iconv_open("CP932", codeset.c_str());
      open_ = cd_ != kNoConverter;
    }
    if (!open_) return std::string(in);
    // Clears any shift state left in the cached descriptor by the previous text.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size() * 3 / 2 + 8);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char chunk[1024];
    while (src_left > 0) {
      char* dst = chunk;
      size_t dst_left = sizeof chunk;
      // Advances src and src_left past what was converted, even when it fails, so the chunk is
      // appended before the result is examined.
      const size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(chunk, dst - chunk);
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a cut sequence at the end): keep the byte as it is.
      out.push_back(*src);
      // Consuming one byte per failure guarantees progress, so the loop ends on any input.
      ++src;
      --src_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = chunk;
    size_t dst_left = sizeof chunk;
    // Lets a stateful encoding write its closing shift sequence; other encodings add nothing.
    iconv(cd_, nullptr, nullptr, &dst, &dst_left);
    out.append(chunk, dst - chunk);
    return out;
  }

 private:
  // What iconv_open returns on failure.
  static inline const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);  // NOLINT

  void close() {
    if (open_) iconv_close(cd_);
    open_ = false;
  }

  bool to_host_;
  std::string codeset_;
  iconv_t cd_{};
  bool open_ = false;
};

}  // namespace

bool host_is_sjis() { return codeset_is_sjis(host_codeset()); }

std::string to_host(std::string_view sjis) {
  if (is_ascii(sjis)) return std::string(sjis);
  const std::string cs = host_codeset();
  if (codeset_is_sjis(cs)) return std::string(sjis);
  // One per thread, because a descriptor carries conversion state and must not be used by two
  // threads at once.
  thread_local Converter converter(true);
  return converter.convert(sjis, cs);
}

// Leaves text_ empty when no conversion is needed, and c_str() then points into the caller's
// string.
HostName::HostName(const std::string& path) : path_(path) {
  if (is_ascii(path) || host_is_sjis()) return;
  text_ = to_host(path);
  converted_ = true;
}

std::string from_host(std::string_view host) {
  if (is_ascii(host)) return std::string(host);
  const std::string cs = host_codeset();
  if (codeset_is_sjis(cs)) return std::string(host);
  thread_local Converter converter(false);
  return converter.convert(host, cs);
}

}  // namespace dos
