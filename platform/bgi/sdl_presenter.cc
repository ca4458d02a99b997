#include "platform/bgi/sdl_presenter.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/bgi/framebuffer.h"
#include "platform/console/terminal.h"

namespace bgi {

namespace {

constexpr int kStdin = 0;
constexpr uint8_t kEsc = 0x1B;
// Window input is looked at this often while the terminal is waited on.
constexpr uint32_t kInputPollMs = 20;

SDL_Window* g_window = nullptr;

// The DOS scan code of an extended key (sent after a 0x00 byte); 0 for a
// key that is no extended key.
uint8_t extended_scan_code(SDL_Scancode code) {
  static constexpr struct {
    SDL_Scancode sdl;
    uint8_t dos;
  } kKeys[] = {
      {SDL_SCANCODE_UP, 0x48},     {SDL_SCANCODE_DOWN, 0x50},     {SDL_SCANCODE_LEFT, 0x4B},
      {SDL_SCANCODE_RIGHT, 0x4D},  {SDL_SCANCODE_HOME, 0x47},     {SDL_SCANCODE_END, 0x4F},
      {SDL_SCANCODE_PAGEUP, 0x49}, {SDL_SCANCODE_PAGEDOWN, 0x51}, {SDL_SCANCODE_INSERT, 0x52},
      {SDL_SCANCODE_DELETE, 0x53}, {SDL_SCANCODE_F1, 0x3B},       {SDL_SCANCODE_F2, 0x3C},
      {SDL_SCANCODE_F3, 0x3D},     {SDL_SCANCODE_F4, 0x3E},       {SDL_SCANCODE_F5, 0x3F},
      {SDL_SCANCODE_F6, 0x40},     {SDL_SCANCODE_F7, 0x41},       {SDL_SCANCODE_F8, 0x42},
      {SDL_SCANCODE_F9, 0x43},     {SDL_SCANCODE_F10, 0x44},
  };
  for (const auto& k : kKeys) {
    if (k.sdl == code) return k.dos;
  }
  return 0;
}

class SdlPresenter : public Presenter {
 public:
  bool start() override {
    // The terminal layer keeps its own signal handlers: SIGTERM and SIGHUP
    // restore the terminal and end the run.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    if (isatty(kStdin)) {
      console::init_terminal();
    } else {
      // Keys come from the window alone: an input that is no terminal is
      // "no key", not the end of the run.
      console::set_batch_input(true);
      batch_set_ = true;
    }
    return true;
  }

  void show(const std::vector<uint8_t>& colours, int width, int height) override {
    if (!open_window(width, height)) return;
    uint32_t* px = static_cast<uint32_t*>(frame_->pixels);
    const int pitch = frame_->pitch / 4;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        px[y * pitch + x] = kPalette[colours[size_t(y) * size_t(width) + size_t(x)] & 15];
      }
    }
    SDL_Surface* screen = SDL_GetWindowSurface(g_window);
    if (screen == nullptr) return;
    SDL_BlitSurface(frame_, nullptr, screen, nullptr);
    SDL_UpdateWindowSurface(g_window);
    exposed_ = false;
    take_events();
  }

  bool needs_redraw() override {
    take_events();
    return exposed_;
  }

  void stop() override {
    if (frame_ != nullptr) SDL_FreeSurface(frame_);
    frame_ = nullptr;
    if (g_window != nullptr) SDL_DestroyWindow(g_window);
    g_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (batch_set_) console::set_batch_input(false);
    batch_set_ = false;
  }

  bool key_waiting() override {
    take_events();
    return !keys_.empty();
  }

  uint8_t read_key() override {
    take_events();
    if (keys_.empty()) return 0;
    const uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
  }

  uint32_t input_poll_ms() override { return kInputPollMs; }

 private:
  // The window and the frame surface, made at the first frame (and again
  // for a frame of another size).
  bool open_window(int width, int height) {
    if (frame_ != nullptr && frame_->w == width && frame_->h == height) return true;
    if (frame_ != nullptr) SDL_FreeSurface(frame_);
    frame_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888);
    if (frame_ == nullptr) return false;
    if (g_window == nullptr) {
      g_window = SDL_CreateWindow("wrenlet", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                  height, 0);
    } else {
      SDL_SetWindowSize(g_window, width, height);
    }
    return g_window != nullptr;
  }

  // Moves the window's events into the key queue.
  void take_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      switch (e.type) {
        case SDL_QUIT:
          keys_.push_back(kEsc);
          break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) keys_.push_back(kEsc);
          if (e.window.event == SDL_WINDOWEVENT_EXPOSED) exposed_ = true;
          break;
        case SDL_TEXTINPUT: {
          // Typed text, in the host's UTF-8, decoded as terminal input is.
          std::string decoded;
          for (const char* p = e.text.text; *p != '\0'; ++p) decoder_.feed(uint8_t(*p), decoded);
          for (char c : decoded) keys_.push_back(uint8_t(c));
          break;
        }
        case SDL_KEYDOWN:
          key_down(e.key.keysym);
          break;
        default:
          break;
      }
    }
  }

  // Keys that bring no text: Enter, ESC, Backspace, TAB, control letters
  // and the extended keys.
  void key_down(const SDL_Keysym& key) {
    if (const uint8_t scan = extended_scan_code(key.scancode); scan != 0) {
      keys_.push_back(0x00);
      keys_.push_back(scan);
      return;
    }
    switch (key.sym) {
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        keys_.push_back('\r');
        return;
      case SDLK_ESCAPE:
        keys_.push_back(kEsc);
        return;
      case SDLK_BACKSPACE:
        keys_.push_back(0x08);
        return;
      case SDLK_TAB:
        keys_.push_back('\t');
        return;
      default:
        break;
    }
    if ((key.mod & KMOD_CTRL) != 0 && key.sym >= SDLK_a && key.sym <= SDLK_z) {
      keys_.push_back(uint8_t(key.sym - SDLK_a + 1));
    }
  }

  SDL_Surface* frame_ = nullptr;
  std::deque<uint8_t> keys_;
  console::KeyDecoder decoder_;
  bool exposed_ = false;
  bool batch_set_ = false;
};

std::unique_ptr<Presenter> make_registered() { return make_sdl_presenter(); }

// Offered to KORVAN_GRAPHICS=sdl as soon as this library is linked in.
[[maybe_unused]] const bool kRegistered =
    (register_presenter({"sdl", &sdl_display_available, &make_registered}), true);

}  // namespace

bool sdl_display_available() {
  // A display is an X or Wayland session, or the driver SDL_VIDEODRIVER
  // names. Without one SDL would fall back on its offscreen driver, a
  // window nobody sees, so that fallback is no display.
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const bool named = asked != nullptr && asked[0] != '\0';
  if (!named && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    return false;
  }
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool unseen = driver != nullptr && !named &&
                      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  const bool any = !unseen && SDL_GetNumVideoDisplays() > 0;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return any;
}

std::unique_ptr<Presenter> make_sdl_presenter() { return std::make_unique<SdlPresenter>(); }

SDL_Window* sdl_presenter_window() { return g_window; }

}  // namespace bgi
