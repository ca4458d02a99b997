// Build step: turns the sprite pixmaps (text, one hex digit per pixel) into
// C++ arrays in the planar image format of the graphics layer.
//
// Usage: pixmap_to_image OUT.cc NAME=PIXMAP.txt...
// Exit status 1, with a message naming the file and line, on any fault in
// a pixmap (a bad size line, a short or long row, a character that is no
// colour, a width that is not a multiple of 8).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bgi/framebuffer.h"

namespace {

bool fail(const std::string& file, int line, const std::string& why) {
  std::fprintf(stderr, "pixmap_to_image: %s:%d: %s\n", file.c_str(), line, why.c_str());
  return false;
}

bool convert(const std::string& path, std::vector<uint8_t>& image) {
  std::ifstream in(path);
  if (!in) return fail(path, 0, "cannot open");
  std::string line;
  int n = 0, w = 0, h = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream size(line);
    if (!(size >> w >> h) || w <= 0 || h <= 0 || w > 4096 || h > 4096) {
      return fail(path, n, "expected \"width height\"");
    }
    break;
  }
  if (w == 0) return fail(path, n, "no size line");
  if (w % 8 != 0) return fail(path, n, "width is not a multiple of 8");
  image.assign(bgi::image_size(w, h), 0);
  bgi::set_image_header(image.data(), w, h);
  const size_t row_bytes = size_t(w / 8);
  for (int y = 0; y < h; ++y) {
    if (!std::getline(in, line)) return fail(path, n + 1, "too few rows");
    ++n;
    if (int(line.size()) != w) return fail(path, n, "row is not " + std::to_string(w) + " pixels");
    for (int x = 0; x < w; ++x) {
      const char ch = line[size_t(x)];
      int colour;
      if (ch == '.') {
        colour = 0;
      } else if (ch >= '0' && ch <= '9') {
        colour = ch - '0';
      } else if (ch >= 'A' && ch <= 'F') {
        colour = ch - 'A' + 10;
      } else {
        return fail(path, n, std::string("not a colour: '") + ch + "'");
      }
      for (int plane = 0; plane < 4; ++plane) {
        if (colour >> plane & 1) {
          image[bgi::kImageHeaderSize + (size_t(y) * 4 + size_t(plane)) * row_bytes +
                size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
      }
    }
  }
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty()) return fail(path, n, "more rows than the size line says");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: pixmap_to_image OUT.cc NAME=PIXMAP.txt...\n", stderr);
    return 1;
  }
  std::ostringstream out;
  out << "// Made by pixmap_to_image from the sprite pixmaps; edit those instead.\n"
         "#include <cstdint>\n\nnamespace korvan::wrenlet {\n";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return fail(arg, 0, "expected NAME=PIXMAP") ? 0 : 1;
    std::vector<uint8_t> image;
    if (!convert(arg.substr(eq + 1), image)) return 1;
    out << "\nextern const uint8_t " << arg.substr(0, eq) << "[" << image.size() << "];\n";
    out << "const uint8_t " << arg.substr(0, eq) << "[" << image.size() << "] = {";
    for (size_t j = 0; j < image.size(); ++j) {
      if (j % 16 == 0) out << "\n   ";
      out << " " << unsigned(image[j]) << ",";
    }
    out << "\n};\n";
  }
  out << "\n}  // namespace korvan::wrenlet\n";
  std::ofstream file(argv[1]);
  file << out.str();
  file.close();
  if (!file) {
    std::fprintf(stderr, "pixmap_to_image: %s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
