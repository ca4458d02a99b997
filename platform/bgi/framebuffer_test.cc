/*
 * Runs short drawing scripts against Framebuffer and compares whole pages as text, one character
 * per pixel. Each table case gets a new framebuffer, plays its steps in order, and then has both
 * pages checked, so a stray write to the page not drawn on fails as well. Two further tests read
 * single colour values and raw image bytes, which pins down the index order and the byte layout
 * that a text comparison would not show.
 */
#include "platform/bgi/framebuffer.h"

#include <gtest/gtest.h>

#include "platform/bgi/test_images.h"

namespace bgi {
namespace {

using Rows = std::vector<std::string>;

// Holds a pointer to the image, not a copy, so the Rows must outlive the step. A clear step has no
// image, which is why kind is tested before the pointer is followed.
struct Step {
  enum Kind { kPut, kClear } kind;
  int page, x, y;
  const Rows* image;
  PutOp op;
};

// Stores the address of its argument: pass a named constant such as kPicture, since a temporary
// would be gone before the step runs.
Step put(int page, int x, int y, const Rows& image, PutOp op = kCopyPut) {
  return {Step::kPut, page, x, y, &image, op};
}
Step clear(int page) { return {Step::kClear, page, 0, 0, nullptr, kCopyPut}; }

// A background of colour 7 tells the two operations apart: a colour 0 pixel turns it to 0 under
// COPY and leaves it 7 under XOR.
const Rows kSolid = {"7777777777777777", "7777777777777777", "7777777777777777",
                     "7777777777777777"};
// Crosses a byte boundary wherever it lands, and holds colour 0 pixels,
// which COPY writes and XOR leaves.
const Rows kPicture = {"12.4F", "F.C3A"};

// The steps run from first to last. Clipped cases list the part that stays: at x = -3 the columns
// 0 to 2 of kPicture fall off, and columns 3 and 4 land at x 0 and 1 as "4F" and "3A".
struct Case {
  const char* name;
  std::vector<Step> steps;
  Rows page0, page1;
};

// Must stay above kCases: the cases copy kSolid and kBlank during static initialization, which
// follows the order of definition.
const Rows kBlank = {"................", "................", "................",
                     "................"};

// A 16 x 4 framebuffer with two pages.
const Case kCases[] = {
    {"aligned x",
     {put(0, 8, 1, kPicture)},
     {"................", "........12.4F...", "........F.C3A...", "................"},
     kBlank},
    {"unaligned x",
     {put(0, 5, 0, kPicture)},
     {".....12.4F......", ".....F.C3A......", "................", "................"},
     kBlank},
    {"copy writes colour 0 over what was there",
     {put(0, 0, 0, kSolid), put(0, 6, 2, kPicture)},
     {"7777777777777777", "7777777777777777", "77777712.4F77777", "777777F.C3A77777"},
     kBlank},
    {"xor twice restores",
     {put(0, 0, 0, kSolid), put(0, 3, 1, kPicture, kXorPut), put(0, 3, 1, kPicture, kXorPut)},
     kSolid,
     kBlank},
    {"xor mixes colours",
     {put(0, 0, 0, kSolid), put(0, 3, 1, kPicture, kXorPut)},
     // 7 ^ 1 = 6, 7 ^ 2 = 5, 7 ^ 4 = 3, 7 ^ F = 8, 7 ^ C = B, 7 ^ 3 = 4, 7 ^ A = D
     {"7777777777777777", "7776573877777777", "77787B4D77777777", "7777777777777777"},
     kBlank},
    {"copy over xor replaces it",
     {put(0, 0, 0, kSolid), put(0, 9, 0, kPicture, kXorPut), put(0, 9, 0, kPicture)},
     {"777777777"
      "12.4F77",
      "777777777"
      "F.C3A77",
      "7777777777777777", "7777777777777777"},
     kBlank},
    {"clipped at the left edge",
     {put(0, -3, 0, kPicture)},
     {"4F..............", "3A..............", "................", "................"},
     kBlank},
    {"clipped at the right edge",
     {put(0, 13, 3, kPicture)},
     {"................", "................", "................", ".............12."},
     kBlank},
    {"clipped at the top edge",
     {put(0, 2, -1, kPicture)},
     {"..F.C3A.........", "................", "................", "................"},
     kBlank},
    {"clipped at the bottom edge",
     {put(0, 2, 3, kPicture)},
     {"................", "................", "................", "..12.4F........."},
     kBlank},
    {"wholly off the page draws nothing",
     {put(0, -5, 0, kPicture), put(0, 16, 0, kPicture), put(0, 0, -2, kPicture),
      put(0, 0, 4, kPicture), put(0, -40000, 99999, kPicture)},
     kBlank,
     kBlank},
    {"pages apart",
     {put(1, 0, 0, kPicture), put(0, 11, 2, kPicture)},
     {"................", "................", "...........12.4F", "...........F.C3A"},
     {"12.4F...........", "F.C3A...........", "................", "................"}},
    {"clear touches its page only",
     {put(0, 0, 0, kSolid), put(1, 0, 0, kSolid), clear(1)},
     kSolid,
     kBlank},
    {"a page out of range draws nothing",
     {put(2, 0, 0, kSolid), put(-1, 0, 0, kSolid), clear(5)},
     kBlank,
     kBlank},
};

TEST(FramebufferTest, ImageCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // New for each case, so nothing drawn by one case reaches the next.
    Framebuffer fb(16, 4, 2);
    for (const Step& s : c.steps) {
      if (s.kind == Step::kClear) {
        fb.clear(s.page);
      } else {
        const std::vector<uint8_t> image = image_from_text(*s.image);
        fb.put_image(s.page, s.x, s.y, image.data(), s.op);
      }
    }
    EXPECT_EQ(page_as_text(fb, 0), c.page0);
    EXPECT_EQ(page_as_text(fb, 1), c.page1);
  }
}

// Pixel (x, y) is at index y * 16 + x. Drawn at (14, 2), only the first two columns of kPicture
// fit, so "12" lands at 46 and 47 and "F." at 62 and 63.
TEST(FramebufferTest, ColoursAreTheRowsOfAPage) {
  Framebuffer fb(16, 4, 2);
  const std::vector<uint8_t> image = image_from_text(kPicture);
  fb.put_image(1, 14, 2, image.data(), kCopyPut);
  std::vector<uint8_t> colours;
  fb.colours(1, colours);
  // ASSERT, because the indexes below would read past the end of a shorter vector.
  ASSERT_EQ(colours.size(), 64u);
  EXPECT_EQ(colours[2 * 16 + 14], 1);
  EXPECT_EQ(colours[2 * 16 + 15], 2);
  EXPECT_EQ(colours[3 * 16 + 14], 15);
  EXPECT_EQ(colours[3 * 16 + 15], 0);
  EXPECT_EQ(colours[0], 0);
}

// The planar layout: plane k is bit k of the colour, leftmost pixel in the
// highest bit, the four plane rows of a pixel row one after the other.
TEST(FramebufferTest, ImageBytesArePlanar) {
  const std::vector<uint8_t> image = image_from_text({"9.......A", "........."});
  ASSERT_EQ(image.size(), image_size(9, 2));
  EXPECT_EQ(image_width(image.data()), 9);
  EXPECT_EQ(image_height(image.data()), 2);
  // The first four bytes are the header, holding width and height less one: 9 gives 8, 2 gives 1.
  EXPECT_EQ(image[0], 8);
  EXPECT_EQ(image[2], 1);
  // Row 0: plane 0 (bit 0): 9 -> yes, A -> no; plane 1: A; plane 3: both.
  const std::vector<uint8_t> row0(image.begin() + 4, image.begin() + 12);
  // Nine pixels need two bytes per plane, so a pixel row takes 8 bytes. Colour 9 (1001) sets the
  // top bit of the first byte in planes 0 and 3; A (1010) is the ninth pixel and sets the top bit
  // of the second byte in planes 1 and 3.
  EXPECT_EQ(row0, (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x80}));
}

}  // namespace
}  // namespace bgi
