// The size test before a message is fetched.
#include <cstdint>
#include <cstring>
#include <string>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/home_paths.h"
#include "client/mail_save.h"
#include "client/message_ids.h"
#include "client/settings.h"
#include "client/text_fields.h"

namespace korvan {
namespace {

constexpr uint64_t kSizeCap = 0xFFFFFFFFu;

}  // namespace

int check_message_size(const char* reply) {
  // The line end and any blanks before it are not part of the number.
  size_t end = std::strlen(reply);
  while (end > 0 &&
         (reply[end - 1] == '\r' || reply[end - 1] == '\n' || is_blank(reply[end - 1]))) {
    --end;
  }
  size_t start = end;
  while (start > 0 && reply[start - 1] != ' ') --start;
  if (start == 0) return 1;

  // Decimal digits up to the first other character, held in 32 bits.
  uint64_t size = 0;
  for (size_t i = start; i < end && reply[i] >= '0' && reply[i] <= '9'; ++i) {
    size = size * 10 + static_cast<uint64_t>(reply[i] - '0');
    if (size > kSizeCap) size = kSizeCap;
  }

  const uint64_t limit = g_settings.receive_size_limit;
  if (limit != 0 && size > limit * 1000) {
    put_message_format(msg::kSizeLimitExceeded, 1, {static_cast<unsigned>(limit)});
    put_message(msg::kNotFetched, 1);
    return 0;
  }
  // A message received into a work file first needs that room as well.
  if (build_staging_sink() != nullptr && !message_fits_on_drive(g_paths.temp, size)) return 0;
  return message_fits_on_drive(g_paths.home, size);
}

int message_fits_on_drive(const std::string& dir, uint64_t size) {
  const uint32_t free_bytes = drive_free_bytes(dir);
  const uint64_t needed = 2 * size;
  if (free_bytes <= needed) {
    put_message(msg::kDiskSpaceShort, 0);
    put_message(msg::kNotFetched, 1);
    const unsigned shown_needed = static_cast<unsigned>(needed > kSizeCap ? kSizeCap : needed);
    put_message_format(msg::kFreeAndNeeded, 1, {free_bytes, shown_needed});
    return 0;
  }
  return 1;
}

}  // namespace korvan
