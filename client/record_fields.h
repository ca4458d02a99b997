// Field-by-field encoding of stored records: little-endian numbers, and
// text fields copied whole. Decoding gives every text field its NUL in the
// last byte, so a damaged file never leaves a string without an end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvan {

struct RecordEncoder {
  uint8_t* out;
  template <size_t N>
  void text(size_t at, const char (&field)[N]) {
    std::memcpy(out + at, field, N);
  }
  template <typename T>
  void number(size_t at, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out[at + i] = uint8_t(uint64_t(value) >> (8 * i));
  }
};

struct RecordDecoder {
  const uint8_t* in;
  bool all_terminated = true;  // false once a text field had no NUL of its own
  template <size_t N>
  void text(size_t at, char (&field)[N]) {
    std::memcpy(field, in + at, N);
    if (std::memchr(field, 0, N) == nullptr) all_terminated = false;
    field[N - 1] = '\0';
  }
  template <typename T>
  void number(size_t at, T& value) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(in[at + i]) << (8 * i);
    value = T(v);
  }
};

}  // namespace korvan
