#include "client/password.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "client/settings.h"

namespace korvan {
namespace {

static_assert(kPasswordLength < sizeof(SettingsRecord::pop_password));

// The per-position key of the stored password form.
constexpr std::array<uint8_t, kPasswordLength> kPasswordKey = {
    0x6B, 0x3E, 0xD1, 0x27, 0x94, 0x58, 0xAF, 0x0C, 0xE3, 0x71, 0x36, 0xC8, 0x1D, 0x82, 0x5F, 0xB4};

}  // namespace

void scramble_password(const char* src, char* dst) {
  // Per position a reflection of 1..255 onto itself: applying it twice gives
  // the byte back, and 0 is never produced nor changed, so an empty field
  // stays empty in both directions.
  char out[sizeof(SettingsRecord::pop_password)] = {};
  for (size_t i = 0; i < kPasswordLength; ++i) {
    unsigned b = uint8_t(src[i]);
    if (b != 0) b = (kPasswordKey[i] + 255u - (b - 1)) % 255u + 1;
    out[i] = char(b);
  }
  std::memcpy(dst, out, sizeof out);
}

}  // namespace korvan
