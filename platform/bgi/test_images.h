// Images for the graphics tests, drawn as text: one hex digit per pixel
// (its colour), '.' for colour 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bgi/framebuffer.h"

namespace bgi {

// The first row sets the width, so there must be at least one row and none may be shorter than it.
inline std::vector<uint8_t> image_from_text(const std::vector<std::string>& rows) {
  const int w = int(rows[0].size()), h = int(rows.size());
  std::vector<uint8_t> image(image_size(w, h), 0);
  set_image_header(image.data(), w, h);
  const size_t row_bytes = size_t(image_row_bytes(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const char ch = rows[size_t(y)][size_t(x)];
      const int colour = ch == '.' ? 0 : std::stoi(std::string(1, ch), nullptr, 16);
      for (int plane = 0; plane < 4; ++plane) {
        // Plane 0 holds the lowest colour bit, and the leftmost pixel is the top bit of its byte.
        // Colour 5 at x = 9 sets 0x40 in byte 1 of planes 0 and 2 of its row.
        if (colour >> plane & 1) {
          image[kImageHeaderSize + (size_t(y) * 4 + size_t(plane)) * row_bytes + size_t(x / 8)] |=
              uint8_t(0x80 >> (x % 8));
        }
      }
    }
  }
  return image;
}

inline std::vector<std::string> page_as_text(const Framebuffer& fb, int page) {
  // Indexed by colour, so pixels must be 0 to 15; letters come out in upper case whatever case the
  // image text used.
  static const char kDigits[] = ".123456789ABCDEF";
  std::vector<std::string> rows;
  for (int y = 0; y < fb.height(); ++y) {
    std::string row;
    for (int x = 0; x < fb.width(); ++x) row += kDigits[fb.pixel(page, x, y)];
    rows.push_back(row);
  }
  return rows;
}

}  // namespace bgi
