#include "client/store/folder_search.h"

#include <cstring>
#include <vector>

#include "client/store/records.h"
#include "platform/dos/file.h"

namespace korvan::store {
namespace {

constexpr char kCtrlZ = 0x1A;
// Bytes read at a time; a line longer than this is searched in pieces that
// overlap by the pattern's length.
constexpr size_t kSearchBuffer = size_t{1} << 20;

inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the next piece of a line longer than the buffer begins: the last
// character boundary of [piece, end) with at least `overlap` bytes (and at
// least one, so a lead byte at the end keeps its trail) from it to the end.
// `piece` is a character boundary. A hit that the cut splits lies whole in
// the next piece, which starts on a boundary, as the finder needs.
const char* next_piece_start(const char* piece, const char* end, size_t overlap) {
  const size_t keep = overlap > 0 ? overlap : 1;
  if (size_t(end - piece) <= keep) return end;  // no room to overlap: go on
  const char* cut = end - keep;
  const char* p = piece;
  for (;;) {
    const size_t step = sjis_char_length(p, end);
    if (p + step > cut) return p;
    p += step;
  }
}

}  // namespace

TextFinder::TextFinder(std::string_view pattern, bool ignore_case)
    : pattern_(pattern), ignore_case_(ignore_case) {
  if (ignore_case_ && !pattern_.empty() && is_ascii_letter(pattern_[0])) {
    first_lower_ = fold(pattern_[0]);
    first_upper_ = char(first_lower_ - 'a' + 'A');
  }
}

bool TextFinder::matches_at(const char* at, const char* end) const {
  const size_t n = pattern_.size();
  if (size_t(end - at) < n) return false;
  for (size_t i = 0; i < n;) {
    if (dos::is_sjis_lead(static_cast<unsigned char>(pattern_[i])) && i + 1 < n) {
      // The bytes of a double-byte character are compared exactly, so
      // folding can never make two different kanji equal.
      if (at[i] != pattern_[i] || at[i + 1] != pattern_[i + 1]) return false;
      i += 2;
      continue;
    }
    if (fold(at[i]) != fold(pattern_[i])) return false;
    ++i;
  }
  return true;
}

const char* TextFinder::candidate(const char* from, const char* end) const {
  const size_t n = pattern_.size();
  if (n == 0 || from >= end || size_t(end - from) < n) return nullptr;
  if (!ignore_case_) {
    return static_cast<const char*>(memmem(from, size_t(end - from), pattern_.data(), n));
  }
  const char* last_start = end - n;
  if (first_lower_ != 0) {
    // Both cases of the first letter, each found with memchr and kept until
    // passed, so every byte is looked at a bounded number of times.
    const char* lower = nullptr;
    const char* upper = nullptr;
    for (const char* p = from; p <= last_start;) {
      const size_t left = size_t(last_start - p) + 1;
      if (lower == nullptr || lower < p) {
        lower = static_cast<const char*>(std::memchr(p, first_lower_, left));
        if (lower == nullptr) lower = end;
      }
      if (upper == nullptr || upper < p) {
        upper = static_cast<const char*>(std::memchr(p, first_upper_, left));
        if (upper == nullptr) upper = end;
      }
      const char* c = lower < upper ? lower : upper;
      if (c > last_start) return nullptr;
      if (matches_at(c, end)) return c;
      p = c + 1;
    }
    return nullptr;
  }
  for (const char* p = from; p <= last_start;) {
    const char* c =
        static_cast<const char*>(std::memchr(p, pattern_[0], size_t(last_start - p) + 1));
    if (c == nullptr) return nullptr;
    if (matches_at(c, end)) return c;
    p = c + 1;
  }
  return nullptr;
}

const char* TextFinder::find(const char* line, const char* begin, const char* end) const {
  const char* cursor = line;  // a character boundary at or before every candidate
  for (const char* p = begin;;) {
    const char* c = candidate(p, end);
    if (c == nullptr) return nullptr;
    // A line end is always a boundary: LF cannot be a trail byte.
    if (const void* lf = memrchr(cursor, '\n', size_t(c - cursor))) {
      cursor = static_cast<const char*>(lf) + 1;
    }
    while (cursor < c) cursor += sjis_char_length(cursor, end);
    if (cursor == c) return c;
    p = c + 1;
  }
}

namespace {

// Walks the regions of a data file (whole lines, or pieces of a line longer
// than the buffer) counting messages and finding the text.
class MessageSearch {
 public:
  MessageSearch(const TextFinder& finder, int from) : finder_(finder), from_(from) {}

  // Searches [r0, r1); `starts_line` tells whether r0 begins a line. True
  // when a hit was found (its message in hit()).
  bool region(const char* r0, const char* r1, bool starts_line) {
    const char* pos = r0;
    bool at_line_start = starts_line;
    while (pos < r1) {
      const char* sep = next_separator(pos, r1, at_line_start);
      if (message_ >= from_) {
        const char* limit = sep != nullptr ? sep : r1;
        // The boundary count starts at the line's start, or at the piece's
        // start for the rest of an over-long line.
        if (finder_.find(pos, pos, limit) != nullptr) {
          hit_ = message_;
          return true;
        }
      }
      if (sep == nullptr) return false;
      ++message_;
      // The separator line itself is never searched.
      const void* lf = std::memchr(sep, '\n', size_t(r1 - sep));
      pos = lf != nullptr ? static_cast<const char*>(lf) + 1 : r1;
      at_line_start = true;
    }
    return false;
  }
  int hit() const { return hit_; }

 private:
  // The start of the first separator line in [pos, r1).
  static const char* next_separator(const char* pos, const char* r1, bool pos_starts_line) {
    if (pos_starts_line && is_separator_line(pos, size_t(r1 - pos))) return pos;
    static constexpr char kMark[] = "\n$$$Korvan$$$";
    static_assert(sizeof kMark - 2 == kSeparatorPrefixLength);
    for (const char* p = pos; p < r1;) {
      const void* m = memmem(p, size_t(r1 - p), kMark, sizeof kMark - 1);
      if (m == nullptr) return nullptr;
      const char* line = static_cast<const char*>(m) + 1;
      if (is_separator_line(line, size_t(r1 - line))) return line;
      p = line;
    }
    return nullptr;
  }

  const TextFinder& finder_;
  int from_;
  int message_ = 0;  // the message being read: 0 before the first separator
  int hit_ = 0;
};

}  // namespace

int find_message_with_text(const std::string& path, std::string_view pattern, bool ignore_case,
                           int from) {
  dos::File in = dos::File::open_read(path, dos::Mode::kBinary);
  if (!in.ok()) return -1;
  if (pattern.empty()) return 0;
  const TextFinder finder(pattern, ignore_case);
  MessageSearch search(finder, from < 1 ? 1 : from);
  std::vector<char> buf(kSearchBuffer);
  size_t len = 0;
  bool eof = false;
  bool starts_line = true;
  while (!eof || len > 0) {
    if (!eof) {
      const size_t want = buf.size() - len;
      const size_t got = in.read(buf.data() + len, want);
      if (got < want) {
        eof = true;
        if (in.error() != 0) return -1;
      }
      // DOS text mode: the text ends at the first 0x1A.
      if (const void* z = std::memchr(buf.data() + len, kCtrlZ, got)) {
        len = size_t(static_cast<const char*>(z) - buf.data());
        eof = true;
      } else {
        len += got;
      }
    }
    const char* b = buf.data();
    size_t region = len;
    size_t next = len;  // where the bytes kept for the next round begin
    if (!eof) {
      const void* lf = memrchr(b, '\n', len);
      if (lf != nullptr) {
        region = next = size_t(static_cast<const char*>(lf) - b) + 1;
      } else {
        // All of the buffer is one piece of a longer line. The next piece
        // begins with this one's last pattern-length bytes, so a hit across
        // the cut is found there; a hit that lies in them alone would have
        // been found here.
        next = size_t(next_piece_start(b, b + len, pattern.size() - 1) - b);
      }
    }
    if (search.region(b, b + region, starts_line)) return search.hit();
    starts_line = next == region && region > 0 && b[region - 1] == '\n';
    std::memmove(buf.data(), b + next, len - next);
    len -= next;
    if (eof && len == 0) break;
  }
  return 0;
}

}  // namespace korvan::store
