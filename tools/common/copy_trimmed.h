// The cleaned copy of a settings value or an environment variable.
#pragma once

#include <string>

namespace korvan::tools {

// Copies `src` into `dst` (room for max + 1 bytes) until its end or until
// `max` bytes are stored, and ends it with a NUL. Blanks and TABs before the
// first other byte are skipped; later ones are stored as one blank each
// (runs and trailing blanks stay); CR, LF and Ctrl-Z are dropped. When the
// limit was reached on the first byte of a double-byte character, that byte
// is taken back. Returns the number of bytes stored (0 when max <= 0).
int copy_trimmed(char* dst, const char* src, int max);
// The same copy as a string.
std::string copy_trimmed(const char* src, int max);

}  // namespace korvan::tools
