/*
 * Checks an SDL window on the offscreen driver in both directions: the visible page going out as
 * window pixels, and window events coming back as console key bytes. The fixture installs a
 * FakeConsole as the backend, so the terminal's keys and clock are scripted while the window's
 * input is pushed as SDL events. Both are then read through the same console functions. The last
 * test needs no window and checks only which presenter the environment selects.
 */
#include "platform/bgi/sdl_presenter.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bgi/graphics.h"
#include "platform/bgi/presenter.h"
#include "platform/bgi/test_images.h"
#include "platform/bgi/test_start.h"
#include "platform/console/console.h"

namespace bgi {
namespace {

// Graphics in an SDL window on the offscreen driver, with the fake console
// as the terminal.
class SdlPresenterTest : public ::testing::Test {
 protected:
  // Only the environment and the backend are prepared here. The tests call start_graphics()
  // themselves, so that one of them can choose the machine first.
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("KORVAN_GRAPHICS", "sdl", 1);
    unsetenv("KORVAN_GRAPHICS_MACHINE");
    console::set_backend(&fake_);
  }
  // closegraph() comes first, while the fake is still the backend. The backend pointer is not
  // owned and fake_ dies with the fixture, so it must be reset here.
  void TearDown() override {
    closegraph();
    console::set_backend(nullptr);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("KORVAN_GRAPHICS");
    unsetenv("KORVAN_GRAPHICS_MACHINE");
  }
  // The window's pixels as 0xRRGGBB, read back from its surface.
  static std::vector<uint32_t> window_pixels(int* width, int* height) {
    // An empty result means failure and leaves width and height unset, so callers should
    // initialise them.
    std::vector<uint32_t> out;
    SDL_Window* window = sdl_presenter_window();
    if (window == nullptr) return out;
    SDL_Surface* shown = SDL_GetWindowSurface(window);
    if (shown == nullptr) return out;
    // Converting to one fixed 32-bit format keeps the comparison independent of the window's own
    // format. The window owns its surface; only this converted copy is freed.
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(shown, SDL_PIXELFORMAT_RGB888, 0);
    if (rgb == nullptr) return out;
    *width = rgb->w;
    *height = rgb->h;
    for (int y = 0; y < rgb->h; ++y) {
      // The pitch is in bytes and may exceed four times the width, so each row is found from it.
      const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(rgb->pixels) +
                                                          size_t(y) * size_t(rgb->pitch));
      for (int x = 0; x < rgb->w; ++x) out.push_back(row[x] & 0xFFFFFF);
    }
    SDL_FreeSurface(rgb);
    return out;
  }
  static void push(const SDL_Event& e) {
    SDL_Event copy = e;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
  }
  static SDL_Event key_down(SDL_Scancode code, SDL_Keycode sym, uint16_t mod = 0) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
  }
  static SDL_Event text(const char* utf8) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    // The event was zeroed and the last byte is never written, so the text stays terminated even
    // when it is cut.
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    return e;
  }
  std::string keys_read() {
    std::string out;
    while (console::key_waiting()) out += char(console::read_key());
    return out;
  }

  console::FakeConsole fake_;
};

TEST_F(SdlPresenterTest, TheWindowShowsTheVisiblePageForBothMachines) {
  const std::vector<uint8_t> image = image_from_text({
      "123456789abcdef.",
      "f.e.d.c.b.a.9.8.",
      "7777777777777777",
  });
  // VGA must come first: once set, the machine variable stays until TearDown.
  for (bool pc98 : {false, true}) {
    SCOPED_TRACE(pc98 ? "pc98" : "vga");
    if (pc98) setenv("KORVAN_GRAPHICS_MACHINE", "pc98", 1);
    ASSERT_GE(start_graphics(), 0);
    // Unaligned, and partly off the right edge.
    putimage(3, 5, image.data(), kCopyPut);
    // Only 7 of the 16 columns and 2 of the 3 rows fit on the page here.
    putimage(getmaxx() - 6, getmaxy() - 1, image.data(), kCopyPut);
    console::key_waiting();  // shows the page
    ASSERT_NE(sdl_presenter_window(), nullptr);

    const Framebuffer* fb = framebuffer();
    ASSERT_NE(fb, nullptr);
    std::vector<uint8_t> colours;
    // The expected colours come from the framebuffer, so this compares the window with the page
    // and does not test putimage() itself.
    fb->colours(visual_page(), colours);
    int width = 0, height = 0;
    const std::vector<uint32_t> shown = window_pixels(&width, &height);
    ASSERT_EQ(width, fb->width());
    ASSERT_EQ(height, fb->height());
    EXPECT_EQ(height, pc98 ? 400 : 480);
    ASSERT_EQ(shown.size(), colours.size());
    // Mismatches are counted so that a bad picture gives one failure, not one for each pixel.
    size_t wrong = 0, lit = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      wrong += shown[i] != (kPalette[colours[i]] & 0xFFFFFF);
      lit += colours[i] != 0;
    }
    EXPECT_EQ(wrong, 0u);
    // The first image lights 15 + 8 + 16 = 39 pixels, so passing 40 needs pixels of the clipped
    // second image too.
    EXPECT_GT(lit, 40u);  // the images are there, not a black window alone
    closegraph();
    EXPECT_EQ(sdl_presenter_window(), nullptr);
  }
}

TEST_F(SdlPresenterTest, WindowKeysClosingAndTerminalKeysAreKeys) {
  ASSERT_GE(start_graphics(), 0);
  console::key_waiting();
  EXPECT_EQ(keys_read(), "");

  push(text("q"));
  push(key_down(SDL_SCANCODE_UP, SDLK_UP));
  push(key_down(SDL_SCANCODE_RETURN, SDLK_RETURN));
  push(key_down(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL));
  push(key_down(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT));  // a modifier alone is no key
  push(text("\xe3\x81\x82"));                        // U+3042, Shift_JIS 82 A0
  // The length is explicit because the Up key holds a NUL: 1 byte for q, 2 for Up, 1 for Enter, 1
  // for Ctrl-C and 2 for the kana make 7.
  EXPECT_EQ(keys_read(), std::string("q\0\x48\r\x03\x82\xa0", 7));

  SDL_Event quit;
  std::memset(&quit, 0, sizeof quit);
  quit.type = SDL_QUIT;
  push(quit);
  EXPECT_EQ(keys_read(), "\x1b");
  SDL_Event close;
  std::memset(&close, 0, sizeof close);
  // Closing can arrive as a quit event or as a window event; either one alone must give exactly
  // one ESC.
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  push(close);
  EXPECT_EQ(keys_read(), "\x1b");

  // The terminal's keys still count, and a wait ends at a window key.
  fake_.type("t");
  EXPECT_EQ(keys_read(), "t");
  push(text("w"));
  EXPECT_TRUE(console::wait_for_input(5000));
  EXPECT_EQ(console::read_key(), 'w');
  const uint32_t before = fake_.clock;
  EXPECT_FALSE(console::wait_for_input(3000));  // nothing comes: the wait runs out
  // The fake adds one second whenever its own wait finds no key, whatever the milliseconds asked,
  // so 3000 ms must show as at least three such steps.
  EXPECT_GE(fake_.clock - before, 3u);
}

TEST(SdlPresenterChoice, WithoutADisplayTheTerminalIsUsed) {
  // No display and no offscreen driver: "sdl" is taken as "terminal".
  for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
  EXPECT_FALSE(sdl_display_available());
  setenv("KORVAN_GRAPHICS", "terminal", 1);
  // The terminal choice is taken as the reference, since it depends on whether the test run itself
  // has a terminal on descriptors 0 and 1.
  const PresenterKind terminal = choose_presenter().kind;
  setenv("KORVAN_GRAPHICS", "sdl", 1);
  EXPECT_EQ(choose_presenter().kind, terminal);
  EXPECT_EQ(terminal, isatty(0) && isatty(1) ? PresenterKind::kTerminal : PresenterKind::kNone);
  // With the offscreen driver the window is chosen.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  EXPECT_TRUE(sdl_display_available());
  const PresenterChoice window = choose_presenter();
  EXPECT_EQ(window.kind, PresenterKind::kRegistered);
  ASSERT_NE(window.factory, nullptr);
  EXPECT_STREQ(window.factory->name, "sdl");
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("KORVAN_GRAPHICS");
}

}  // namespace
}  // namespace bgi
