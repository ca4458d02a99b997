/*
 * Turns the raw bytes of an old index record into a folder-layout record in two steps: decoding
 * cuts them into NUL-ended texts, then mapping copies everything but the title.
 */
#include "tools/moraine/old_records.h"

#include <cstring>

namespace korvan::moraine {
namespace {

template <size_t N>
void copy_text(char (&out)[N], const uint8_t* in) {
  // Looks at N - 1 bytes only, leaving room for the NUL: a 31-byte title without one keeps 30.
  const void* nul = std::memchr(in, 0, N - 1);
  const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - in) : N - 1;
  std::memcpy(out, in, n);
  out[n] = '\0';
}

template <size_t N, size_t M>
void copy_field(char (&out)[N], const char (&in)[M]) {
  static_assert(N >= M);
  // Clears the bytes behind a shorter text, so nothing stale remains in the new record.
  std::memset(out, 0, N);
  std::memcpy(out, in, strnlen(in, M - 1));
}

}  // namespace

OldIndexRecord decode_old_record(const uint8_t* in) {
  OldIndexRecord r;
  copy_text(r.title, in + kOldTitleOffset);
  r.status = in[kOldStatusOffset];
  copy_text(r.date, in + kOldDateOffset);
  copy_text(r.name, in + kOldNameOffset);
  copy_text(r.subject, in + kOldSubjectOffset);
  r.size = store::get_u32(in + kOldSizeOffset);
  return r;
}

store::MessageIndexRecord map_old_record(const OldIndexRecord& old) {
  store::MessageIndexRecord r;
  r.status = old.status;
  copy_field(r.date, old.date);
  copy_field(r.name, old.name);
  copy_field(r.subject, old.subject);
  r.size = old.size;
  return r;
}

}  // namespace korvan::moraine
