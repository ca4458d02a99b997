#include "platform/bgi/cell_renderer.h"

#include <gtest/gtest.h>

namespace bgi {
namespace {

const std::string kBlock = "\xE2\x96\x80";

std::vector<uint8_t> pixels(const std::vector<std::string>& rows) {
  std::vector<uint8_t> out;
  for (const std::string& r : rows) {
    for (char ch : r) out.push_back(ch == '.' ? 0 : uint8_t(std::stoi(std::string(1, ch), nullptr, 16)));
  }
  return out;
}

TEST(CellRendererTest, PaletteColoursMapOutsideTheThemedSixteen) {
  EXPECT_EQ(CellRenderer::xterm_index(0), 16);    // black
  EXPECT_EQ(CellRenderer::xterm_index(15), 231);  // white
  EXPECT_EQ(CellRenderer::xterm_index(12), 203);  // light red FF5555 -> (255, 95, 95)
  EXPECT_EQ(CellRenderer::xterm_index(1), 19);    // blue 0000AA -> (0, 0, 175)
}

// A 4 x 4 frame in a window of 4 x 2 cells: one pixel per half cell.
TEST(CellRendererTest, FirstFrameWholeThenChangedCellsOnly) {
  CellRenderer r(false);
  r.resize(4, 2);
  std::vector<uint8_t> frame = pixels({"1...", "2...", "..F.", "...."});
  const std::string black = "\x1b[38;5;16;48;5;16m";
  EXPECT_EQ(r.render(frame, 4, 4),
            "\x1b[0m" + black + "\x1b[2J" +
                "\x1b[1;1H\x1b[38;5;19;48;5;34m" + kBlock +      // 1 over 2
                black + kBlock + kBlock + kBlock +               // the rest of row 1
                "\x1b[2;1H" + kBlock + kBlock +                  //
                "\x1b[38;5;231m" + kBlock +                      // F over black
                "\x1b[38;5;16m" + kBlock);
  // Nothing changed: nothing written.
  EXPECT_EQ(r.render(frame, 4, 4), "");
  // One pixel: one cell, reached by a cursor move; the colours the
  // terminal already has are not sent again.
  frame[3 * 4 + 3] = 12;
  EXPECT_EQ(r.render(frame, 4, 4), "\x1b[2;4H\x1b[48;5;203m" + kBlock);
  // Two neighbouring cells: one move.
  frame[0] = 0;
  frame[1] = 12;
  EXPECT_EQ(r.render(frame, 4, 4),
            "\x1b[1;1H\x1b[48;5;34m" + kBlock + "\x1b[38;5;203;48;5;16m" + kBlock);
}

TEST(CellRendererTest, TrueColourAndResizeRedrawWhole) {
  CellRenderer r(true);
  r.resize(2, 1);
  const std::vector<uint8_t> frame = pixels({"CC", ".E"});
  const std::string first = r.render(frame, 2, 2);
  EXPECT_EQ(first, "\x1b[0m\x1b[38;2;0;0;0;48;2;0;0;0m\x1b[2J\x1b[1;1H\x1b[38;2;255;85;85m" +
                       kBlock + "\x1b[48;2;255;255;85m" + kBlock);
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
  const std::string out = wide.render(pixels({"1.......", "........", "........", ".......9"}), 8, 4);
  EXPECT_NE(out.find("\x1b[2;1H\x1b[38;5;19m" + kBlock), std::string::npos);
  EXPECT_NE(out.find("\x1b[3;1H"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[1;1H"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[4;1H"), std::string::npos);

  CellRenderer small(false);
  small.resize(2, 1);
  EXPECT_EQ(small.render(pixels({"1.44", ".14F", "22E.", "2..E"}), 4, 4),
            "\x1b[0m\x1b[38;5;16;48;5;16m\x1b[2J\x1b[1;1H\x1b[38;5;19;48;5;34m" + kBlock +
                "\x1b[38;5;124;48;5;227m" + kBlock);
}

}  // namespace
}  // namespace bgi
