// A frame as terminal cells: each cell an upper half block whose foreground
// is the upper pixel row and whose background is the lower one, the frame
// fitted to the window with its aspect kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bgi {

class CellRenderer {
 public:
  // `true_colour`: 24-bit SGR colours; else the 256-colour cube and greys.
  explicit CellRenderer(bool true_colour) : true_colour_(true_colour) {}

  // A window of `cols` x `rows` cells; the next frame is drawn whole.
  void resize(int cols, int rows);
  // The bytes that turn the window from the last frame into this one: only
  // SGR colours, cursor moves and half blocks. A whole frame clears the
  // window first; later ones write the changed cells only.
  std::string render(const std::vector<uint8_t>& colours, int width, int height);

  // The 256-colour index shown for palette colour `c` (never 0-15, whose
  // look the user's terminal theme decides).
  static int xterm_index(int c);

 private:
  void sgr(std::string& out, int fg, int bg);
  void put_cell(std::string& out, int upper, int lower);
  void colour(std::string& out, bool background, int c);
  bool true_colour_;
  int cols_ = 0, rows_ = 0;
  bool whole_ = true;
  std::vector<uint8_t> cells_;  // upper colour << 4 | lower colour, per cell
  std::vector<uint8_t> next_;
  int fg_ = -1, bg_ = -1;  // the colours the terminal is set to
  int last_w_ = 0, last_h_ = 0;
};

}  // namespace bgi
