// Starting graphics in the graphics tests the way the animation does.
#pragma once

#include <gtest/gtest.h>

#include "platform/bgi/graphics.h"

namespace bgi {

// Registers both drivers, detects, starts the DOS/V driver as VGA in its
// 640x480 mode; the driver started, or the negative result code.
inline int start_graphics() {
  EXPECT_EQ(registerbgidriver(LinkedDriver::kEgaVga), kVga);
  EXPECT_EQ(registerbgidriver(LinkedDriver::kPc98), kPc98);
  int driver = kDetect, mode = 0;
  detectgraph(&driver, &mode);
  if (driver == kDosVga) {
    driver = kVga;
    mode = kVgaHi;
  }
  initgraph(&driver, &mode, "");
  return driver;
}

}  // namespace bgi
