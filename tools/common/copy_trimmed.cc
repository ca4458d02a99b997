#include "tools/common/copy_trimmed.h"

#include <vector>

#include "platform/dos/path.h"
#include "platform/dos/sjis.h"

namespace korvan::tools {
namespace {

constexpr char kCtrlZ = 0x1A;

// True when the last of the n bytes is a lead byte without its second byte,
// found by walking the characters from the start: a second byte in the
// lead-byte range belongs to the character before it.
bool ends_in_half_character(const char* text, int n) {
  int i = 0;
  while (i < n) {
    if (dos::is_sjis_lead(text[i])) {
      if (i + 1 == n) return true;
      i += 2;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

int copy_trimmed(char* dst, const char* src, int max) {
  int n = 0;
  if (max > 0) {
    for (const char* p = src; *p != '\0' && n < max; ++p) {
      const char c = *p;
      if (c == ' ' || c == '\t') {
        if (n > 0) dst[n++] = ' ';
      } else if (c != '\r' && c != '\n' && c != kCtrlZ) {
        dst[n++] = c;
      }
    }
    if (n == max && ends_in_half_character(dst, n)) --n;
  }
  dst[n] = '\0';
  return n;
}

std::string copy_trimmed(const char* src, int max) {
  std::vector<char> buffer(size_t(max > 0 ? max : 0) + 1);
  const int n = copy_trimmed(buffer.data(), src, max);
  return std::string(buffer.data(), size_t(n));
}

}  // namespace korvan::tools
