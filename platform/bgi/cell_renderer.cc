#include "platform/bgi/cell_renderer.h"

#include <algorithm>
#include <array>
#include <climits>

#include "platform/bgi/framebuffer.h"

namespace bgi {

namespace {

constexpr char kUpperHalf[] = "\xE2\x96\x80";  // U+2580
constexpr char kLowerHalf[] = "\xE2\x96\x84";  // U+2584
constexpr char kFullBlock[] = "\xE2\x96\x88";  // U+2588

// The colour most pixels of the block have; a tie goes to a colour over
// black, so thin lines do not vanish when the frame is shrunk.
uint8_t majority(const std::vector<uint8_t>& colours, int width, int x0, int x1, int y0, int y1) {
  int counts[16] = {};
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = &colours[size_t(y) * size_t(width)];
    for (int x = x0; x < x1; ++x) ++counts[row[x] & 15];
  }
  int best = 0, best_count = counts[0];
  for (int c = 1; c < 16; ++c) {
    if (counts[c] > best_count || (best == 0 && counts[c] == best_count && counts[c] > 0)) {
      best = c;
      best_count = counts[c];
    }
  }
  return uint8_t(best);
}

int distance(uint32_t a, int r, int g, int b) {
  const int dr = int(a >> 16 & 0xFF) - r, dg = int(a >> 8 & 0xFF) - g, db = int(a & 0xFF) - b;
  return dr * dr + dg * dg + db * db;
}

void append_number(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

int CellRenderer::xterm_index(int c) {
  static const auto table = [] {
    std::array<int, 16> t{};
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    for (int c = 0; c < 16; ++c) {
      int best = 16, best_d = INT_MAX;
      for (int i = 16; i < 256; ++i) {
        int r, g, b;
        if (i < 232) {
          r = kLevels[(i - 16) / 36];
          g = kLevels[(i - 16) / 6 % 6];
          b = kLevels[(i - 16) % 6];
        } else {
          r = g = b = 8 + 10 * (i - 232);
        }
        const int d = distance(kPalette[c], r, g, b);
        if (d < best_d) {
          best = i;
          best_d = d;
        }
      }
      t[size_t(c)] = best;
    }
    return t;
  }();
  return table[size_t(c & 15)];
}

void CellRenderer::resize(int cols, int rows) {
  cols_ = std::max(cols, 1);
  rows_ = std::max(rows, 1);
  whole_ = true;
}

void CellRenderer::colour(std::string& out, bool background, int c) {
  out += background ? "48;" : "38;";
  if (true_colour_) {
    const uint32_t rgb = kPalette[c & 15];
    out += "2;";
    append_number(out, int(rgb >> 16 & 0xFF));
    out += ';';
    append_number(out, int(rgb >> 8 & 0xFF));
    out += ';';
    append_number(out, int(rgb & 0xFF));
  } else {
    out += "5;";
    append_number(out, xterm_index(c));
  }
}

void CellRenderer::sgr(std::string& out, int fg, int bg) {
  if (fg == fg_ && bg == bg_) return;
  out += "\x1b[";
  if (fg != fg_) colour(out, false, fg);
  if (fg != fg_ && bg != bg_) out += ';';
  if (bg != bg_) colour(out, true, bg);
  out += 'm';
  fg_ = fg;
  bg_ = bg;
}

void CellRenderer::put_cell(std::string& out, int upper, int lower) {
  // The glyph that needs the fewest colour changes: a cell of one colour
  // is a blank in the background colour or a full block in the foreground
  // colour; two colours are an upper half block, or a lower one with the
  // colours swapped.
  if (upper == lower) {
    if (bg_ == upper) {
      out += ' ';
    } else if (fg_ == upper) {
      out += kFullBlock;
    } else {
      sgr(out, fg_, upper);
      out += ' ';
    }
  } else if (fg_ == lower && bg_ == upper) {
    out += kLowerHalf;
  } else if ((fg_ == lower) + (bg_ == upper) > (fg_ == upper) + (bg_ == lower)) {
    sgr(out, lower, upper);
    out += kLowerHalf;
  } else {
    sgr(out, upper, lower);
    out += kUpperHalf;
  }
}

std::string CellRenderer::render(const std::vector<uint8_t>& colours, int width, int height) {
  std::string out;
  if (cols_ == 0) resize(80, 24);
  if (width != last_w_ || height != last_h_) whole_ = true;
  last_w_ = width;
  last_h_ = height;
  // The frame shrunk (or grown) into cols x 2 rows square sub-pixels,
  // keeping its aspect, centred.
  const int grid_w = cols_, grid_h = rows_ * 2;
  int out_w, out_h;
  if (int64_t(width) * grid_h <= int64_t(height) * grid_w) {
    out_h = grid_h;
    out_w = std::max(1, int(int64_t(width) * grid_h / height));
  } else {
    out_w = grid_w;
    out_h = std::max(1, int(int64_t(height) * grid_w / width));
  }
  const int cell_rows = (out_h + 1) / 2;
  const int top = (rows_ - cell_rows) / 2, left = (grid_w - out_w) / 2;

  std::vector<int> xs(size_t(out_w) + 1), ys(size_t(out_h) + 1);
  for (int u = 0; u <= out_w; ++u) xs[size_t(u)] = int(int64_t(u) * width / out_w);
  for (int v = 0; v <= out_h; ++v) ys[size_t(v)] = int(int64_t(v) * height / out_h);
  auto sub_pixel = [&](int u, int v) -> uint8_t {
    if (v >= out_h) return 0;
    const int x0 = xs[size_t(u)], y0 = ys[size_t(v)];
    const int x1 = std::max(x0 + 1, xs[size_t(u) + 1]), y1 = std::max(y0 + 1, ys[size_t(v) + 1]);
    return majority(colours, width, x0, x1, y0, y1);
  };
  // The whole window, the margins around the picture black.
  next_.assign(size_t(cols_) * size_t(rows_), 0);
  for (int r = 0; r < cell_rows; ++r) {
    for (int c = 0; c < out_w; ++c) {
      next_[size_t(top + r) * size_t(cols_) + size_t(left + c)] =
          uint8_t(sub_pixel(c, 2 * r) << 4 | sub_pixel(c, 2 * r + 1));
    }
  }

  // A whole frame writes every cell: only colours and cursor moves go out,
  // no erase, which terminals and multiplexers treat alike.
  const bool whole = whole_ || cells_.size() != next_.size();
  if (whole) {
    out += "\x1b[0m";
    fg_ = bg_ = -1;
  }
  int cur_r = -1, cur_c = -1;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < cols_; ++c) {
      const size_t i = size_t(r) * size_t(cols_) + size_t(c);
      const uint8_t cell = next_[i];
      if (!whole && cells_[i] == cell) continue;
      if (r == cur_r && c > cur_c) {
        // Forward over unchanged cells in the same row: shorter than a
        // move to the row and column.
        out += "\x1b[";
        if (c - cur_c > 1) append_number(out, c - cur_c);
        out += 'C';
        cur_c = c;
      } else if (r != cur_r || c != cur_c) {
        out += "\x1b[";
        append_number(out, r + 1);
        out += ';';
        append_number(out, c + 1);
        out += 'H';
        cur_r = r;
        cur_c = c;
      }
      put_cell(out, cell >> 4, cell & 15);
      ++cur_c;
    }
  }
  cells_.swap(next_);
  whole_ = false;
  return out;
}

}  // namespace bgi
