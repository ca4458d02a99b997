#include "platform/bgi/cell_renderer.h"

#include <gtest/gtest.h>

namespace bgi {
namespace {

const std::string kUpper = "\xE2\x96\x80";
const std::string kLower = "\xE2\x96\x84";
const std::string kFull = "\xE2\x96\x88";

std::vector<uint8_t> pixels(const std::vector<std::string>& rows) {
  std::vector<uint8_t> out;
  for (const std::string& r : rows) {
    for (char ch : r)
      out.push_back(ch == '.' ? 0 : uint8_t(std::stoi(std::string(1, ch), nullptr, 16)));
  }
  return out;
}

TEST(CellRendererTest, PaletteColoursMapOutsideTheThemedSixteen) {
  EXPECT_EQ(CellRenderer::xterm_index(0), 16);    // black
  EXPECT_EQ(CellRenderer::xterm_index(15), 231);  // white
  EXPECT_EQ(CellRenderer::xterm_index(12), 203);  // light red FF5555 -> (255, 95, 95)
  EXPECT_EQ(CellRenderer::xterm_index(1), 19);    // blue 0000AA -> (0, 0, 175)
}

// A 4 x 4 frame in a window of 4 x 2 cells: one pixel per half cell. Each
// cell takes the glyph that needs the fewest colour changes: an upper or
// lower half block, or for one colour a blank (background) or a full block
// (foreground).
TEST(CellRendererTest, FirstFrameWholeThenChangedCellsOnly) {
  CellRenderer r(false);
  r.resize(4, 2);
  std::vector<uint8_t> frame = pixels({"1...", "2...", "..F.", "...."});
  EXPECT_EQ(r.render(frame, 4, 4),
            "\x1b[0m"  // colours reset; every cell is written
            "\x1b[1;1H\x1b[38;5;19;48;5;34m" +
                kUpper +            // 1 over 2
                "\x1b[48;5;16m   "  // black: blanks
                "\x1b[2;1H  "       //
                "\x1b[38;5;231m" +
                kUpper +  // F over black
                " ");
  // Nothing changed: nothing written.
  EXPECT_EQ(r.render(frame, 4, 4), "");
  // One pixel: one cell, reached by a cursor move. Black over light red
  // with black already the background: a lower half block in light red.
  frame[3 * 4 + 3] = 12;
  EXPECT_EQ(r.render(frame, 4, 4), "\x1b[2;4H\x1b[38;5;203m" + kLower);
  // Two neighbouring cells: one move, one colour change each.
  frame[0] = 0;
  frame[1] = 12;
  EXPECT_EQ(r.render(frame, 4, 4), "\x1b[1;1H\x1b[38;5;34m" + kLower + "\x1b[38;5;203m" + kUpper);
  // A gap in a row is crossed forward; a cell of the foreground colour is
  // a full block.
  frame[0] = 12;
  frame[4] = 12;
  frame[3] = 12;
  EXPECT_EQ(r.render(frame, 4, 4), "\x1b[1;1H" + kFull + "\x1b[2C" + kUpper);
}

TEST(CellRendererTest, TrueColourAndResizeRedrawWhole) {
  CellRenderer r(true);
  r.resize(2, 1);
  const std::vector<uint8_t> frame = pixels({"CC", ".E"});
  const std::string first = r.render(frame, 2, 2);
  EXPECT_EQ(first, "\x1b[0m\x1b[1;1H\x1b[38;2;255;85;85;48;2;0;0;0m" + kUpper +
                       "\x1b[48;2;255;255;85m" + kUpper);
  EXPECT_EQ(r.render(frame, 2, 2), "");
  r.resize(2, 1);
  EXPECT_EQ(r.render(frame, 2, 2), first);
}

// An 8 x 4 frame in 8 x 4 cells: 8 x 8 half cells, so the picture takes
// rows 2 and 3, centred; a 4 x 4 frame in 2 x 1 cells: blocks of 2 x 2 by
// majority, ties going to the colour over black.
TEST(CellRendererTest, FittedToTheWindowWithItsAspect) {
  CellRenderer wide(false);
  wide.resize(8, 4);
  EXPECT_EQ(wide.render(pixels({"1.......", "........", "........", ".......9"}), 8, 4),
            "\x1b[0m\x1b[1;1H\x1b[48;5;16m        "  // a black margin row
            "\x1b[2;1H\x1b[38;5;19m" +
                kUpper +
                "       "  // 1 over black
                "\x1b[3;1H       \x1b[38;5;63m" +
                kLower +  // black over 9
                "\x1b[4;1H        ");

  CellRenderer small(false);
  small.resize(2, 1);
  EXPECT_EQ(small.render(pixels({"1.44", ".14F", "22E.", "2..E"}), 4, 4),
            "\x1b[0m\x1b[1;1H\x1b[38;5;19;48;5;34m" + kUpper + "\x1b[38;5;124;48;5;227m" + kUpper);
}

}  // namespace
}  // namespace bgi
