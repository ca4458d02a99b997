// The frames in an SDL2 window, offered as KORVAN_GRAPHICS=sdl. This
// library is built only where pkg-config finds SDL2; a program that links
// it (its objects, so that the presenter registers itself) can then show
// the window. Keys typed into the window are keys, and closing it is ESC;
// the terminal's keys count as well.
#pragma once

#include <memory>

#include "platform/bgi/presenter.h"

struct SDL_Window;

namespace bgi {

// True when SDL can open a window here (a display, or the offscreen driver
// that SDL_VIDEODRIVER names).
bool sdl_display_available();
std::unique_ptr<Presenter> make_sdl_presenter();
// For tests: the window of the presenter that is showing frames, or
// nullptr.
SDL_Window* sdl_presenter_window();

}  // namespace bgi
