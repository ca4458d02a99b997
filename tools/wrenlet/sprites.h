// The sprite frames, made at build time from the pixmaps in sprites/. All
// face to the right and use the default palette.
#pragma once

#include <cstdint>

#include "platform/bgi/framebuffer.h"

namespace korvan::wrenlet {

constexpr int kHenWidth = 144, kHenHeight = 140;
constexpr int kChickWidth = 48, kChickHeight = 50;
constexpr int kFlagSize = 32;
constexpr size_t kHenImageSize = bgi::image_size(kHenWidth, kHenHeight);
constexpr size_t kChickImageSize = bgi::image_size(kChickWidth, kChickHeight);
constexpr size_t kFlagImageSize = bgi::image_size(kFlagSize, kFlagSize);
static_assert(kHenImageSize == 10084 && kChickImageSize == 1204 && kFlagImageSize == 516);

extern const uint8_t kHenFrame0[kHenImageSize];
extern const uint8_t kHenFrame1[kHenImageSize];
extern const uint8_t kChickFrame0[kChickImageSize];
extern const uint8_t kChickFrame1[kChickImageSize];
extern const uint8_t kMailFlag[kFlagImageSize];

}  // namespace korvan::wrenlet
