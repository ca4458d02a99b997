// Finding a text in Shift_JIS text and in a folder's data file, at the
// speed of a plain byte search.
//
// Candidates come from memmem (or memchr on the first byte when case is
// ignored); one is taken only when it starts on a character boundary of its
// line, so a match never begins on the second byte of a double-byte
// character. A lead byte followed by a byte that cannot be a trail byte is
// a character of its own. When case is ignored only ASCII letters fold; the
// bytes of a double-byte character are compared exactly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/dos/sjis.h"

namespace korvan::store {

// The length of the character at p (1 or 2) in [p, end).
inline size_t sjis_char_length(const char* p, const char* end) {
  return dos::is_sjis_lead(static_cast<unsigned char>(p[0])) && p + 1 < end &&
                 dos::is_sjis_trail(static_cast<unsigned char>(p[1]))
             ? 2
             : 1;
}

class TextFinder {
 public:
  // An empty pattern is never found.
  TextFinder(std::string_view pattern, bool ignore_case);

  // The first match in [begin, end) that starts on a character boundary
  // counted from `line`, the start of the line that holds `begin` (no line
  // end lies between them); nullptr when there is none. Matches are looked
  // for within one line only when `begin`..`end` holds whole lines.
  const char* find(const char* line, const char* begin, const char* end) const;

 private:
  const char* candidate(const char* from, const char* end) const;
  bool matches_at(const char* at, const char* end) const;

  std::string pattern_;
  bool ignore_case_;
  // Ignoring case with a letter first: both cases of it are looked for.
  char first_lower_ = 0, first_upper_ = 0;
};

// The number of the first message from `from` on (1-based) whose text
// holds `pattern`, as a search over the data file at `path` sees it: DOS
// text mode (the text ends at the first 0x1A), lines of the message after
// its separator line, the separator line itself never searched (a line
// longer than 1 MiB is searched in pieces that overlap by the pattern's
// length, so a hit is found wherever it lies). 0 when no
// message from `from` on holds it; -1 when the file cannot be opened or
// read.
int find_message_with_text(const std::string& path, std::string_view pattern, bool ignore_case,
                           int from);

}  // namespace korvan::store
