// Where the visible page is shown: the terminal, image files, or nowhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bgi {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Takes the display; false when it cannot (nothing was changed then).
  virtual bool start() = 0;
  // Shows one frame: `colours` holds width x height palette indices.
  virtual void show(const std::vector<uint8_t>& colours, int width, int height) = 0;
  // True when the display lost what it showed (a resized window) and wants
  // the frame again even though it did not change.
  virtual bool needs_redraw() { return false; }
  // Gives the display back as it was before start().
  virtual void stop() = 0;
};

enum class PresenterKind { kNone, kTerminal, kDump };

struct PresenterChoice {
  PresenterKind kind = PresenterKind::kNone;
  std::string dump_dir;  // kDump: the directory of the frame files
};

// The presenter KORVAN_GRAPHICS asks for: "terminal" (also when unset or
// "sdl", which this build lacks) when standard input and output are a
// terminal, "dump:<dir>" for one image file per frame; kNone when nothing
// can show the frames (no terminal, or an unknown name).
PresenterChoice choose_presenter();
std::unique_ptr<Presenter> make_presenter(const PresenterChoice& choice);

// Frames as binary PPM files frame-0001.ppm, frame-0002.ppm, ... in `dir`,
// nothing on the terminal.
std::unique_ptr<Presenter> make_dump_presenter(const std::string& dir);
// The binary PPM (P6) of a frame in the default palette.
std::string encode_ppm(const std::vector<uint8_t>& colours, int width, int height);

}  // namespace bgi
