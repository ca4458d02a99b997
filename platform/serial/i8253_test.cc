#include "platform/serial/i8253.h"

#include <gtest/gtest.h>

#include <vector>

namespace serial::hw {
namespace {

TEST(I8253Counter2, TheControlWordSetsTheByteOrder) {
  struct Case {
    std::vector<std::pair<int, int>> writes;  // (0x77 or 0x75, value)
    uint32_t divisor;
    int mode, loads;
  };
  const Case cases[] = {
      {{{0x77, 0xB6}, {0x75, 0x10}, {0x75, 0x00}}, 16, 3, 1},
      {{{0x77, 0xB6}, {0x75, 0x80}, {0x75, 0x01}}, 384, 3, 1},
      {{{0x77, 0xB4}, {0x75, 0x03}, {0x75, 0x00}}, 3, 2, 1},
      // Only the low byte given: no count is loaded yet.
      {{{0x77, 0xB6}, {0x75, 0x10}}, 65536, 3, 0},
      {{{0x77, 0x96}, {0x75, 0x0D}}, 13, 3, 1},                   // low byte only
      {{{0x77, 0xA6}, {0x75, 0x01}}, 256, 3, 1},                  // high byte only
      {{{0x77, 0xB6}, {0x75, 0x00}, {0x75, 0x00}}, 65536, 3, 1},  // 0 is 65536
      // A word for counter 1 changes nothing here.
      {{{0x77, 0x76}, {0x77, 0xB6}, {0x75, 0x0C}, {0x75, 0x00}}, 12, 3, 1},
      {{{0x77, 0xBE}, {0x75, 0x02}, {0x75, 0x00}}, 2, 3, 1},  // mode 7 is mode 3
  };
  for (const Case& c : cases) {
    I8253Counter2 t;
    for (auto [port, v] : c.writes) {
      if (port == 0x77) {
        t.write_control(uint8_t(v));
      } else {
        t.write_count(uint8_t(v));
      }
    }
    EXPECT_EQ(t.divisor(), c.divisor) << c.writes.size();
    EXPECT_EQ(t.mode(), c.mode);
    EXPECT_EQ(t.loads(), c.loads);
  }
}

TEST(I8253Counter2, TheCountReadsBackInTheSameOrder) {
  I8253Counter2 t;
  t.write_control(0xB6);
  t.write_count(0x34);
  t.write_count(0x12);
  EXPECT_EQ(t.read_count(), 0x34);
  EXPECT_EQ(t.read_count(), 0x12);
  t.write_control(0x76);
  EXPECT_EQ(t.other_words(), 1);
}

}  // namespace
}  // namespace serial::hw
