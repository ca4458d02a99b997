// The terminal presenter's cost on the animation's own frames.
//
//   render_bench whole FRAME.ppm [COLS ROWS]
//       renders one whole frame in true colour to standard output, as one
//       program run (the peer: chafa on the same PPM);
//   render_bench step A.ppm B.ppm
//       the bytes that turn frame A into frame B, to standard output;
//   render_bench steps FRAME.ppm... [--cols N --rows N]
//       in-process: the best time of a whole frame over many renders, and
//       the bytes of a whole frame against those of each following step
//       (changed cells only).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bgi/cell_renderer.h"
#include "platform/bgi/framebuffer.h"

namespace {

struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> colours;
};

// A binary PPM written by the dump presenter, back to palette indices.
bool read_frame(const char* path, Frame& f) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> f.width >> f.height >> maxval) || magic != "P6" || maxval != 255)
    return false;
  in.get();
  std::vector<unsigned char> rgb(size_t(f.width) * size_t(f.height) * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) return false;
  f.colours.resize(size_t(f.width) * size_t(f.height));
  for (size_t i = 0; i < f.colours.size(); ++i) {
    const uint32_t v = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    uint8_t c = 0;
    for (int k = 0; k < 16; ++k) {
      if (bgi::kPalette[k] == v) c = uint8_t(k);
    }
    f.colours[i] = c;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: render_bench whole FRAME.ppm [COLS ROWS] | steps FRAME.ppm...\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "whole") {
    Frame f;
    if (!read_frame(argv[2], f)) return 1;
    bgi::CellRenderer r(true);
    r.resize(argc > 4 ? std::atoi(argv[3]) : 200, argc > 4 ? std::atoi(argv[4]) : 60);
    const std::string out = r.render(f.colours, f.width, f.height);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  if (mode == "step" && argc == 4) {
    // The bytes of the step from one frame to the next, for a look at them.
    Frame a, b;
    if (!read_frame(argv[2], a) || !read_frame(argv[3], b)) return 1;
    bgi::CellRenderer r(true);
    r.resize(200, 60);
    r.render(a.colours, a.width, a.height);
    const std::string out = r.render(b.colours, b.width, b.height);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  std::vector<Frame> frames;
  for (int i = 2; i < argc; ++i) {
    Frame f;
    if (!read_frame(argv[i], f)) {
      std::fprintf(stderr, "render_bench: %s: not a frame\n", argv[i]);
      return 1;
    }
    frames.push_back(std::move(f));
  }
  double best = 1e9;
  size_t whole_bytes = 0;
  for (int round = 0; round < 200; ++round) {
    bgi::CellRenderer r(true);
    r.resize(200, 60);
    const auto t0 = std::chrono::steady_clock::now();
    whole_bytes = r.render(frames.back().colours, frames.back().width, frames.back().height).size();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  bgi::CellRenderer r(true);
  r.resize(200, 60);
  r.render(frames[0].colours, frames[0].width, frames[0].height);
  size_t most = 0, total = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    const size_t n = r.render(frames[i].colours, frames[i].width, frames[i].height).size();
    most = std::max(most, n);
    total += n;
  }
  const size_t steps = frames.size() - 1;
  std::printf("whole frame: %.3f ms in-process (best of 200), %zu bytes\n", best * 1000,
              whole_bytes);
  if (steps > 0) {
    std::printf("steps: %zu, bytes per step: mean %zu, most %zu (%.1f%% of a whole frame)\n", steps,
                total / steps, most, 100.0 * double(most) / double(whole_bytes));
  }
  return 0;
}
