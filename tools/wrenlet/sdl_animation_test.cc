#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bgi/sdl_presenter.h"
#include "platform/console/console.h"
#include "tools/wrenlet/wrenlet_tool.h"

namespace korvan::wrenlet {
namespace {

// A terminal without keys whose waits let the animation run a few steps,
// then put one event into the window's queue, as a user at the window would.
class WindowUser : public console::FakeConsole {
 public:
  explicit WindowUser(SDL_Event event) : event_(event) {}
  bool wait_for_input(uint32_t ms) override {
    if (++waits_ == 40) {
      windows_seen = bgi::sdl_presenter_window() != nullptr;
      SDL_PushEvent(&event_);
    }
    return FakeConsole::wait_for_input(ms);
  }
  bool windows_seen = false;

 private:
  SDL_Event event_;
  int waits_ = 0;
};

SDL_Event event_of(uint32_t type) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  return e;
}

TEST(WrenletInAWindow, AWindowKeyOrClosingTheWindowEndsTheAnimationAsAKeyDoes) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("KORVAN_GRAPHICS", "sdl", 1);
  unsetenv("KORVAN_GRAPHICS_MACHINE");
  unsetenv("INTERVAL");
  unsetenv("NEWMAIL");
  SDL_Event key = event_of(SDL_TEXTINPUT);
  std::strcpy(key.text.text, "q");
  SDL_Event arrow = event_of(SDL_KEYDOWN);
  arrow.key.keysym.scancode = SDL_SCANCODE_DOWN;
  arrow.key.keysym.sym = SDLK_DOWN;
  SDL_Event close = event_of(SDL_WINDOWEVENT);
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  const struct {
    const char* what;
    SDL_Event event;
  } cases[] = {{"key", key}, {"arrow", arrow}, {"quit", event_of(SDL_QUIT)}, {"close", close}};
  for (const auto& c : cases) {
    WindowUser user(c.event);
    user.type_at(user.clock + 100000, "t");  // a terminal key long after: left alone
    console::set_backend(&user);
    std::string name = "wrenlet";
    char* argv[] = {name.data(), nullptr};
    EXPECT_EQ(run_animation_tool(1, argv), 1) << c.what;
    console::set_backend(nullptr);
    EXPECT_TRUE(user.windows_seen) << c.what;
    EXPECT_EQ(bgi::sdl_presenter_window(), nullptr) << c.what;  // closed again
    EXPECT_LT(user.clock - 1000, 100u) << c.what;               // ended by the window's key
    user.clock += 100000;
    EXPECT_TRUE(user.key_waiting() && user.read_key() == 't' && !user.key_waiting()) << c.what;
  }
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("KORVAN_GRAPHICS");
}

}  // namespace
}  // namespace korvan::wrenlet
