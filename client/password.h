// The stored form of the POP password in the settings cache.
#pragma once

#include <cstddef>

namespace korvan {

inline constexpr size_t kPasswordLength = 16;

// The stored form of the first 16 bytes of src into dst (21 bytes), or the
// clear text of a stored form: the transform is its own inverse and keeps
// a zero byte zero.
void scramble_password(const char* src, char* dst);

}  // namespace korvan
