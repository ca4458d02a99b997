// The pixels behind the graphics calls: 16 colours in four bit planes
// (plane k holds bit k of each pixel's colour), one or more pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bgi {

// How an image's pixels combine with those on the page.
enum PutOp { kCopyPut = 0, kXorPut = 1 };

// Images in the planar format: a 16-bit width - 1 and a 16-bit height - 1
// (little-endian), then for each pixel row its four plane rows one after
// the other, each (width + 7) / 8 bytes with the leftmost pixel in the
// highest bit.
constexpr size_t kImageHeaderSize = 4;
constexpr int image_width(const uint8_t* image) { return (image[0] | image[1] << 8) + 1; }
constexpr int image_height(const uint8_t* image) { return (image[2] | image[3] << 8) + 1; }
constexpr int image_row_bytes(int width) { return (width + 7) / 8; }
constexpr size_t image_size(int width, int height) {
  return kImageHeaderSize + size_t(height) * 4 * size_t(image_row_bytes(width));
}
// Writes the header of a `width` x `height` image.
void set_image_header(uint8_t* image, int width, int height);

// The default 16-colour palette as 0xRRGGBB.
extern const uint32_t kPalette[16];

class Framebuffer {
 public:
  Framebuffer(int width, int height, int pages);

  int width() const { return width_; }
  int height() const { return height_; }
  int pages() const { return pages_; }

  // Sets every pixel of `page` to colour 0.
  void clear(int page);
  // Draws `image` with its top left corner at (x, y); any x and y, the
  // parts outside the page are left out. Pages out of range draw nothing.
  void put_image(int page, int x, int y, const uint8_t* image, PutOp op);
  // The colour at (x, y); 0 outside the page.
  uint8_t pixel(int page, int x, int y) const;
  // The colours of `page`, row by row, width x height bytes.
  void colours(int page, std::vector<uint8_t>& out) const;

 private:
  uint8_t* plane_row(int page, int plane, int y) {
    return &bits_[((size_t(page) * 4 + size_t(plane)) * size_t(height_) + size_t(y)) * stride_];
  }
  const uint8_t* plane_row(int page, int plane, int y) const {
    return &bits_[((size_t(page) * 4 + size_t(plane)) * size_t(height_) + size_t(y)) * stride_];
  }
  int width_, height_, pages_;
  size_t stride_;
  std::vector<uint8_t> bits_;
};

}  // namespace bgi
