/*
 * Stores 16-colour pages in one byte array ordered by page, then plane, then row, so a pixel's
 * four colour bits lie in four separate rows. Drawing clips a planar image to the page and merges
 * it bit by bit; reading gathers the bits back into one colour byte per pixel. Page numbers are
 * checked before plane_row, which does no checking of its own.
 */
#include "platform/bgi/framebuffer.h"

#include <algorithm>

namespace bgi {

// The index bits act as blue 1, green 2, red 4 and bright 8; entry 6 breaks the pattern with a
// halved green, giving brown.
const uint32_t kPalette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Sizes are stored less one, low byte first: width 640 becomes 639, bytes 7F 02. Both sizes must
// be 1 to 65536 to survive the round trip.
void set_image_header(uint8_t* image, int width, int height) {
  image[0] = uint8_t((width - 1) & 0xFF);
  image[1] = uint8_t((width - 1) >> 8);
  image[2] = uint8_t((height - 1) & 0xFF);
  image[3] = uint8_t((height - 1) >> 8);
}

// bits_ is sized from stride_, so stride_ must stay declared before it in the class.
Framebuffer::Framebuffer(int width, int height, int pages)
    : width_(width),
      height_(height),
      pages_(pages),
      stride_(size_t(image_row_bytes(width))),
      bits_(size_t(pages) * 4 * size_t(height) * stride_, 0) {}

void Framebuffer::clear(int page) {
  if (page < 0 || page >= pages_) return;
  const size_t page_bytes = 4 * size_t(height_) * stride_;
  std::fill_n(bits_.begin() + std::ptrdiff_t(size_t(page) * page_bytes), page_bytes, uint8_t(0));
}

void Framebuffer::put_image(int page, int x, int y, const uint8_t* image, PutOp op) {
  if (page < 0 || page >= pages_) return;
  const int w = image_width(image), h = image_height(image);
  const size_t row_bytes = size_t(image_row_bytes(w));
  // Only the columns and rows that land on the page are touched.
  const int first_col = std::max(0, -x), end_col = std::min(w, width_ - x);
  const int first_row = std::max(0, -y), end_row = std::min(h, height_ - y);
  if (first_col >= end_col || first_row >= end_row) return;
  const uint8_t* data = image + kImageHeaderSize;
  for (int r = first_row; r < end_row; ++r) {
    for (int plane = 0; plane < 4; ++plane) {
      const uint8_t* src = data + (size_t(r) * 4 + size_t(plane)) * row_bytes;
      uint8_t* dst = plane_row(page, plane, y + r);
      for (int i = first_col; i < end_col; ++i) {
        const int px = x + i;
        const uint8_t mask = uint8_t(0x80 >> (px & 7));
        const bool bit = (src[i >> 3] >> (7 - (i & 7))) & 1;
        uint8_t& cell = dst[px >> 3];
        // A clear bit leaves the page alone under XOR, so drawing the same image twice restores
        // what was there. Copying writes clear bits too, making colour 0 opaque.
        if (op == kXorPut) {
          if (bit) cell ^= mask;
        } else if (bit) {
          cell |= mask;
        } else {
          cell &= uint8_t(~mask);
        }
      }
    }
  }
}

uint8_t Framebuffer::pixel(int page, int x, int y) const {
  if (page < 0 || page >= pages_ || x < 0 || x >= width_ || y < 0 || y >= height_) return 0;
  uint8_t colour = 0;
  for (int plane = 0; plane < 4; ++plane) {
    if ((plane_row(page, plane, y)[x >> 3] >> (7 - (x & 7))) & 1) colour |= uint8_t(1 << plane);
  }
  return colour;
}

void Framebuffer::colours(int page, std::vector<uint8_t>& out) const {
  // Sized and zeroed before the page check, so a bad page still yields a full black frame; the
  // planes are then ORed in.
  out.assign(size_t(width_) * size_t(height_), 0);
  if (page < 0 || page >= pages_) return;
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = &out[size_t(y) * size_t(width_)];
    for (int plane = 0; plane < 4; ++plane) {
      const uint8_t* bits = plane_row(page, plane, y);
      for (int x = 0; x < width_; ++x) {
        if ((bits[x >> 3] >> (7 - (x & 7))) & 1) row[x] |= uint8_t(1 << plane);
      }
    }
  }
}

}  // namespace bgi
