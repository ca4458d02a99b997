// The new-mail animation: a hen and a row of chicks walk across the screen,
// one step a second, turning back at the end of each pass, under a row of
// flags that shows how many messages arrived.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace korvan::wrenlet {

// One walker of the procession. x is the distance walked along the current
// direction; y the baseline (a sprite of height h has its top row at y - h).
struct Walker {
  int16_t x;
  int16_t y;
  int16_t direction;  // +1 to the right, -1 to the left
  int16_t frame;      // 0 or 1
};

// Random values 0 to 32767 from a linear congruential generator, the same
// sequence for the same seed on every host.
class Random {
 public:
  void seed(uint32_t s) { state_ = s; }
  int next() {
    state_ = state_ * 1103515245u + 12345u;
    return int(state_ >> 16 & 0x7FFF);
  }

 private:
  uint32_t state_ = 1;
};

struct Settings {
  int32_t running_minutes = 0;  // 0: no limit
  int arrived = 0;              // flag slots; 0 or less: no flags
  uint16_t chicks = 0;          // at most kMaxChicks
};
constexpr uint16_t kMaxChicks = 6;

// The sprite table: walker images, mirrored in place at each turn.
enum SpriteIndex { kHen0 = 0, kHen1 = 1, kChick0 = 2, kChick1 = 3 };

struct Scene {
  Settings settings;
  uint64_t start_ms = 0;  // the console clock when the program started
  int left = 0, top = 0;
  int max_x = 0, max_y = 0;
  int driver = 0;
  std::array<std::vector<uint8_t>, 4> sprites;
  std::vector<uint8_t> scratch;  // a clipped sprite
  uint32_t flag_counter = 0;
  Random random;
};

// Starts graphics and fills the scene; a register, detect or start failure
// ends the program through exit_with_graphics_error().
void init_graphics(Scene& scene);
// Frees the scratch image and ends graphics (the screen is given back).
void close_graphics(Scene& scene);
// Gives the screen back, writes "Graphics error: " and the text of `code`
// to standard error and exits with status 1.
[[noreturn]] void exit_with_graphics_error(int code);

// Steps the procession once a second until the running time is over (0)
// or a key is pressed (1; the key is read whole).
int animation_loop(Scene& scene);
// One step: the hen and its chicks 40 pixels on, then the flags. 1 when
// the procession has left the screen.
int advance_procession(Scene& scene, Walker& hen);
// Erases the walker (XOR, except on the two-page PC-98 screen), moves it
// and draws its next frame. `first` is the walker's frame-0 sprite.
void sprite_step(Scene& scene, Walker& walker, SpriteIndex first);
// Draws an image with its left edge at x, clipped at the screen's left and
// right edges in whole bytes (8 pixels).
void put_image_clipped(Scene& scene, int x, int y, const uint8_t* image, int op);
// `dst` gets the byte columns first to last of `src` (same height).
void copy_image_columns(uint8_t* dst, const uint8_t* src, int first, int last);
// Mirrors an image left to right in place.
void mirror_image(uint8_t* image);

}  // namespace korvan::wrenlet
