// Where the visible page is shown: the terminal, image files, a window of a
// presenter built in where its system library exists, or nowhere.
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

  // Keys of the display's own (a window's keyboard; closing the window
  // comes as ESC), as DOS key bytes. A display without input has none.
  virtual bool key_waiting() { return false; }
  virtual uint8_t read_key() { return 0; }
  // How often, in milliseconds, a wait for the terminal's keys must stop to
  // look at the display's own; 0 for a display without input.
  virtual uint32_t input_poll_ms() { return 0; }
};

// A presenter offered under a KORVAN_GRAPHICS name by a library that is
// built and linked only where its system library exists (the SDL window).
// The library registers it from a static initializer.
struct PresenterFactory {
  const char* name;
  bool (*available)();  // true when it can show frames here (a display)
  std::unique_ptr<Presenter> (*make)();
};
void register_presenter(const PresenterFactory& factory);

enum class PresenterKind { kNone, kTerminal, kDump, kRegistered };

struct PresenterChoice {
  PresenterKind kind = PresenterKind::kNone;
  std::string dump_dir;                       // kDump: the directory of the frame files
  const PresenterFactory* factory = nullptr;  // kRegistered
};

// The presenter KORVAN_GRAPHICS asks for: "terminal" (also when unset)
// when standard input and output are a terminal, "dump:<dir>" for one
// image file per frame, "sdl" for a window when that presenter is built in
// and a display is there (else the terminal, as for "terminal"); kNone when
// nothing can show the frames (no terminal, or an unknown name).
PresenterChoice choose_presenter();
std::unique_ptr<Presenter> make_presenter(const PresenterChoice& choice);

// Frames as binary PPM files frame-0001.ppm, frame-0002.ppm, ... in `dir`,
// nothing on the terminal.
std::unique_ptr<Presenter> make_dump_presenter(const std::string& dir);
// The binary PPM (P6) of a frame in the default palette.
std::string encode_ppm(const std::vector<uint8_t>& colours, int width, int height);

}  // namespace bgi
