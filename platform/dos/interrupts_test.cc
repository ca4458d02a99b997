// Far pointers, emulated memory, the vector table and software interrupts.
#include "platform/dos/interrupts.h"

#include <gtest/gtest.h>

#include <string>

namespace dos {
namespace {

// Vectors and handlers are process-wide, so each test clears them for the next one.
class InterruptsTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::reset_vectors(); }
};

TEST_F(InterruptsTest, AFarPointerLiesOffsetFirstLittleEndian) {
  uint8_t bytes[4];
  encode_far(FarPtr{0x1234, 0xABCD}, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "\x34\x12\xCD\xAB");
  EXPECT_EQ(decode_far(bytes), (FarPtr{0x1234, 0xABCD}));
  EXPECT_EQ(far_add(FarPtr{0xFFFE, 7}, 3), (FarPtr{0x0001, 7}));  // wraps in its segment
}

TEST_F(InterruptsTest, AccessIsCheckedAgainstTheRegion) {
  uint8_t memory[16] = {};
  // Declared outside the block so that the address can be tried again after the region is gone.
  FarPtr start;
  {
    FarRegion region(memory, sizeof memory);
    start = region.at();
    ASSERT_FALSE(start.is_null());
    EXPECT_EQ(far_span(region.at(4), 12), memory + 4);
    EXPECT_EQ(far_span(region.at(4), 13), nullptr);  // one byte past the end
    EXPECT_EQ(far_span(region.at(16), 0), memory + 16);
    EXPECT_EQ(far_span(region.at(17), 0), nullptr);
    EXPECT_TRUE(far_write(region.at(14), "ab", 2));
    EXPECT_FALSE(far_write(region.at(15), "ab", 2));  // nothing written
    char out[2];
    ASSERT_TRUE(far_read(region.at(14), out, 2));
    EXPECT_EQ(std::string(out, 2), "ab");
    // The refused write at offset 15 would have put 'a' here; the 'b' is from the write at 14.
    EXPECT_EQ(memory[15], 'b');
    EXPECT_EQ(far_span(FarPtr{0, 0}, 1), nullptr);
  }
  EXPECT_EQ(far_span(start, 1), nullptr);  // unmapped with the region
  // The size is rejected before the buffer is touched, so passing only 16 real bytes does no harm.
  FarRegion too_large(memory, kMaxRegion + 1);
  EXPECT_TRUE(too_large.at().is_null());
}

TEST_F(InterruptsTest, VectorsStartEmptyAndLieAtFourTimesTheirNumber) {
  for (int n = 0; n < 256; ++n) ASSERT_TRUE(get_vector(uint8_t(n)).is_null()) << n;
  set_vector(0x7E, FarPtr{0x0010, 0x2000});
  uint8_t raw[4];
  // Reads the vector as plain memory: 4 * 0x7E is offset 0x1F8 in segment 0.
  ASSERT_TRUE(far_read(FarPtr{4 * 0x7E, 0}, raw, 4));
  EXPECT_EQ(decode_far(raw), (FarPtr{0x0010, 0x2000}));
  EXPECT_TRUE(get_vector(0x7F).is_null());
}

TEST_F(InterruptsTest, AnInterruptRunsTheHandlerItsVectorPointsAt) {
  uint8_t code[32] = {};
  FarRegion region(code, sizeof code);
  bind_handler(region.at(8), [](Registers& r) { r.ax = uint16_t(r.bx + 1); });
  bind_handler(region.at(16), [](Registers& r) { r.set_ah(0x42); });

  Registers r;
  r.ax = 0x1111;
  r.bx = 41;
  software_interrupt(0x60, r);  // vector 0:0, nothing runs
  EXPECT_EQ(r.ax, 0x1111);

  set_vector(0x60, region.at(8));
  software_interrupt(0x60, r);
  EXPECT_EQ(r.ax, 42);
  set_vector(0x60, region.at(16));
  software_interrupt(0x60, r);
  EXPECT_EQ(r.ah(), 0x42);
  // set_ah replaces the high byte alone: 42 is 0x2A, so ax is now 0x422A.
  EXPECT_EQ(r.ax & 0xFF, 42);
  // Offset 9 is inside the region, but lookup takes the exact address and the handler is at 8.
  set_vector(0x60, region.at(9));  // no code there
  r.ax = 7;
  software_interrupt(0x60, r);
  EXPECT_EQ(r.ax, 7);
  bind_handler(FarPtr{0, 0x9999}, [](Registers& reg) { reg.ax = 0; });  // unmapped: refused
  // set_vector accepts any address; the interrupt does nothing because the bind before it was
  // refused.
  set_vector(0x61, FarPtr{0, 0x9999});
  software_interrupt(0x61, r);
  EXPECT_EQ(r.ax, 7);
}

}  // namespace
}  // namespace dos
