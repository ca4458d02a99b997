// The 106-byte index record of the older mailbox layout, and how it maps
// onto the 76-byte record of the folder layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/store/records.h"

namespace korvan::moraine {

inline constexpr size_t kOldRecordSize = 106;

struct OldIndexRecord {
  char title[31] = {};  // the folder title (meaningful in mbox.idx only)
  uint8_t status = 0;
  char date[13] = {};
  char name[21] = {};
  char subject[36] = {};
  uint32_t size = 0;
};

inline constexpr size_t kOldTitleOffset = 0;
inline constexpr size_t kOldStatusOffset = 31;
inline constexpr size_t kOldDateOffset = 32;
inline constexpr size_t kOldNameOffset = 45;
inline constexpr size_t kOldSubjectOffset = 66;
inline constexpr size_t kOldSizeOffset = 102;

static_assert(kOldTitleOffset + sizeof(OldIndexRecord::title) == kOldStatusOffset);
static_assert(kOldDateOffset + sizeof(OldIndexRecord::date) == kOldNameOffset);
static_assert(kOldNameOffset + sizeof(OldIndexRecord::name) == kOldSubjectOffset);
static_assert(kOldSubjectOffset + sizeof(OldIndexRecord::subject) == kOldSizeOffset);
static_assert(kOldSizeOffset + 4 == kOldRecordSize);

// Each text field is copied up to its NUL and never past its own width: a
// damaged record without NULs gives texts cut to width - 1 bytes.
OldIndexRecord decode_old_record(const uint8_t* in /* 106 bytes */);
// The folder-layout record: status, date, name, subject and size, the rest
// zero. The title stays behind.
store::MessageIndexRecord map_old_record(const OldIndexRecord& old);

}  // namespace korvan::moraine
