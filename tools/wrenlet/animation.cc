/*
 * Draws a walking hen, her chicks and a row of flags through the BGI layer, one step a second.
 * init_graphics() must come first: it picks the driver, measures the screen and loads the sprites
 * into the Scene the other functions share. animation_loop() watches clock and keyboard and calls
 * advance_procession(), which moves each walker with sprite_step(); put_image_clipped() cuts what
 * crosses a screen edge. The chicks have no stored position: each step works them out from the
 * hen. At the end of a pass the sprites are mirrored and the direction reversed.
 */
#include "tools/wrenlet/animation.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/bgi/graphics.h"
#include "platform/console/console.h"
#include "tools/wrenlet/sprites.h"

namespace korvan::wrenlet {

namespace {

constexpr int kStepPixels = 40;
// The first step brings x to 79, so part of the hen shows at once.
constexpr int kStartX = 39;
constexpr int kFlagBand = 32;  // rows 0-31 hold the flag row
constexpr int kChickGap = 32;

const char kGraphicsError[] = "Graphics error: ";

int width_of(const std::vector<uint8_t>& image) { return bgi::image_width(image.data()); }

// The hen starts a pass at the left (or right) edge at a random height
// that keeps it below the flag band and above the bottom edge.
void place_walker(Scene& scene, Walker& w) {
  // With max_y 479 and a hen 140 high, span is 479 - 32 - 140 = 307, which puts y between 172 and
  // 478.
  const int span = scene.max_y - scene.top - kHenHeight;
  // The direction is left for the caller to set.
  w.x = kStartX;
  w.y = int16_t(int64_t(scene.random.next()) * span / 32768 + scene.top + kHenHeight);
  w.frame = 0;
}

int64_t seconds_since_start(const Scene& scene) {
  return int64_t((console::now_ms() - scene.start_ms) / 1000);
}

// More flags than the screen has slots fill and empty the visible ones.
int flag_slots(const Scene& scene) {
  return std::min(scene.settings.arrived, (scene.max_x + 1) / kFlagSize);
}

void draw_flags(Scene& scene) {
  const int n = flag_slots(scene);
  // Also keeps zero and negative counts away from the remainders by n below.
  if (n <= 0) return;
  if (scene.driver == bgi::kPc98) {
    // The page was cleared: the whole row is drawn, filling from the left
    // and then emptying from the left.
    const int k = int(scene.flag_counter % uint32_t(2 * n));
    ++scene.flag_counter;
    // With n = 3, k runs from 0 to 5 and the row shows 0, 1, 2, 3, 2, 1 flags.
    const int first = k < n ? 0 : k - n;
    const int end = k < n ? k : n;
    for (int slot = first; slot < end; ++slot) {
      bgi::putimage(kFlagSize * slot, 0, kMailFlag, bgi::kCopyPut);
    }
  } else {
    // One slot toggles per step, which gives the same cycle.
    const int slot = int(scene.flag_counter % uint32_t(n));
    ++scene.flag_counter;
    // A second XOR takes the flag away again: with n = 3, counts 0 to 2 fill the slots and 3 to 5
    // empty them. This works only while nothing else draws in the band.
    bgi::putimage(kFlagSize * slot, 0, kMailFlag, bgi::kXorPut);
  }
}

// Swaps the halves, then pairs, then single bits: 01 becomes 10, 40, 80 (hex).
uint8_t reverse_bits(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace

void exit_with_graphics_error(int code) {
  bgi::closegraph();
  console::put_error(std::string(kGraphicsError) + bgi::grapherrormsg(code) + "\n");
  console::flush();
  std::exit(1);
}

void init_graphics(Scene& scene) {
  scene.random.seed(uint32_t(console::now_ms()));
  if (bgi::registerbgidriver(bgi::LinkedDriver::kEgaVga) < 0 ||
      bgi::registerbgidriver(bgi::LinkedDriver::kPc98) < 0) {
    exit_with_graphics_error(bgi::graphresult());
  }
  int driver = bgi::kDetect, mode = 0;
  bgi::detectgraph(&driver, &mode);
  int result = bgi::graphresult();
  if (result < 0) exit_with_graphics_error(result);
  if (driver == bgi::kDosVga) {
    driver = bgi::kVga;
    mode = bgi::kVgaHi;
  }
  scene.driver = driver;
  bgi::initgraph(&driver, &mode, "");
  result = bgi::graphresult();
  if (result < 0) exit_with_graphics_error(result);
  scene.left = 0;
  scene.top = kFlagBand;
  scene.max_x = bgi::getmaxx();
  scene.max_y = bgi::getmaxy();
  // Copies, because each turn mirrors them in place and the source images must stay as they are.
  scene.sprites[kHen0].assign(kHenFrame0, kHenFrame0 + kHenImageSize);
  scene.sprites[kHen1].assign(kHenFrame1, kHenFrame1 + kHenImageSize);
  scene.sprites[kChick0].assign(kChickFrame0, kChickFrame0 + kChickImageSize);
  scene.sprites[kChick1].assign(kChickFrame1, kChickFrame1 + kChickImageSize);
  // An image takes half a byte per pixel, so this is twice what a whole hen needs; a clipped piece
  // is never wider than its source.
  scene.scratch.assign(size_t(kHenWidth) * kHenHeight + bgi::kImageHeaderSize, 0);
}

void close_graphics(Scene& scene) {
  scene.scratch.clear();
  scene.scratch.shrink_to_fit();
  bgi::closegraph();
}

int animation_loop(Scene& scene) {
  int64_t last_second = 0;
  Walker hen;
  place_walker(scene, hen);
  hen.direction = 1;
  while (!console::key_waiting()) {
    // A limit of 2 minutes ends the loop once s reaches 121; a negative limit ends it at s = 0,
    // before any step.
    const int64_t s = seconds_since_start(scene);
    // In 64 bits: a running time of nine digits times 60 does not fit 32.
    if (scene.settings.running_minutes != 0 && int64_t(scene.settings.running_minutes) * 60 < s) {
      return 0;
    }
    // One step at most per round: seconds lost to a delay are skipped, not made up.
    if (s > last_second && advance_procession(scene, hen)) {
      // Mirroring has to wait until the procession is off the screen, since XOR erases a sprite
      // only with the same image that drew it.
      for (auto& sprite : scene.sprites) mirror_image(sprite.data());
      place_walker(scene, hen);
      hen.direction = int16_t(-hen.direction);
    }
    last_second = s;
    // Sleeps until the next whole second, or until a key comes.
    const uint64_t into_second = (console::now_ms() - scene.start_ms) % 1000;
    // into_second is 0 to 999, so the wait is 1 to 1000 ms and never 0.
    console::wait_for_input(uint32_t(1000 - into_second));
  }
  // All of the key: an extended key's scan code would reach the client.
  console::skip_key();
  return 1;
}

int advance_procession(Scene& scene, Walker& hen) {
  // Taken before the hen moves: the chicks start from her old place with the opposite frame, and
  // odd ones flip back, so neighbours walk out of step.
  Walker before = hen;
  before.frame = int16_t(1 - before.frame);
  if (scene.driver == bgi::kPc98) {
    // The page drawn at the last step is shown while this one is drawn.
    bgi::setvisualpage(hen.frame);
    bgi::setactivepage(1 - hen.frame);
    // The hen's frame doubles as the page number. The clearing acts on the active page, so it must
    // follow that choice.
    bgi::cleardevice();
  }
  sprite_step(scene, hen, kHen0);
  int tail = hen.x - width_of(scene.sprites[kHen0]);
  for (int i = 0; i < scene.settings.chicks; ++i) {
    Walker chick = before;
    if (i % 2 == 1) chick.frame = int16_t(1 - chick.frame);
    chick.x = int16_t(before.x - kHenWidth - kChickGap - i * (kChickWidth + kChickGap));
    sprite_step(scene, chick, kChick0);
    tail = chick.x - width_of(scene.sprites[kChick0]);
  }
  // A hen alone on a 640-pixel screen leaves at step 19: 39 + 19 * 40 - 144 = 655, past 639.
  if (tail > scene.max_x) return 1;
  draw_flags(scene);
  return 0;
}

void sprite_step(Scene& scene, Walker& walker, SpriteIndex first) {
  // x is the leading edge. For x = 79 and w = 144 the left edge is -65 going right, and 560 going
  // left when max_x is 639.
  auto place = [&](int w) { return walker.direction > 0 ? walker.x - w : scene.max_x - walker.x; };
  const std::vector<uint8_t>& old_image = scene.sprites[size_t(first) + size_t(walker.frame)];
  const int w = width_of(old_image), h = bgi::image_height(old_image.data());
  if (scene.driver != bgi::kPc98) {
    put_image_clipped(scene, place(w), walker.y - h, old_image.data(), bgi::kXorPut);
  }
  walker.x = int16_t(walker.x + kStepPixels);
  walker.frame = int16_t(1 - walker.frame);
  const std::vector<uint8_t>& new_image = scene.sprites[size_t(first) + size_t(walker.frame)];
  // Drawn after the erasing, as the two places overlap. At the first step of a pass the XOR marks
  // a hen that was not there yet, and this copy covers the marks.
  put_image_clipped(scene, place(w), walker.y - h, new_image.data(), bgi::kCopyPut);
}

void put_image_clipped(Scene& scene, int x, int y, const uint8_t* image, int op) {
  const int width = bgi::image_width(image);
  const int right = x + width;
  if (x < 0) {
    if (right <= 7) return;
    // Rounds up, so a byte column partly off the screen is dropped: x = -65 starts at column 9.
    copy_image_columns(scene.scratch.data(), image, (0 - x + 7) / 8, width / 8 - 1);
    bgi::putimage(0, y, scene.scratch.data(), op);
  } else if (right > scene.max_x) {
    if (x >= scene.max_x - 7) return;
    // The test above keeps this from going negative. An image that just fits comes here too and
    // keeps all its columns: 144 wide at 496 gives (639 - 496 - 7) / 8 = 17.
    copy_image_columns(scene.scratch.data(), image, 0, (scene.max_x - x - 7) / 8);
    bgi::putimage(x, y, scene.scratch.data(), op);
  } else {
    bgi::putimage(x, y, image, op);
  }
}

// Each pixel line is four rows of bytes, all cut alike. `dst` must not be `src` and needs room for
// the header and 4 * height * count bytes.
void copy_image_columns(uint8_t* dst, const uint8_t* src, int first, int last) {
  const int height = bgi::image_height(src);
  const size_t src_row = size_t(bgi::image_row_bytes(bgi::image_width(src)));
  const size_t count = size_t(last) - size_t(first) + 1;
  bgi::set_image_header(dst, int(count) * 8, height);
  for (size_t row = 0; row < size_t(height) * 4; ++row) {
    const uint8_t* from = src + bgi::kImageHeaderSize + row * src_row + size_t(first);
    std::copy(from, from + count, dst + bgi::kImageHeaderSize + row * count);
  }
}

void mirror_image(uint8_t* image) {
  const int height = bgi::image_height(image);
  const size_t bytes = size_t(bgi::image_row_bytes(bgi::image_width(image)));
  for (size_t row = 0; row < size_t(height) * 4; ++row) {
    uint8_t* p = image + bgi::kImageHeaderSize + row * bytes;
    for (size_t j = 0; j < bytes / 2; ++j) {
      // Bytes trade places across the row and each is reversed, so the width must be a multiple of
      // 8, or the padding would end up on the left.
      const uint8_t a = reverse_bits(p[j]);
      p[j] = reverse_bits(p[bytes - 1 - j]);
      p[bytes - 1 - j] = a;
    }
    // An odd row's middle byte mirrors onto itself.
    if (bytes % 2 == 1) p[bytes / 2] = reverse_bits(p[bytes / 2]);
  }
}

}  // namespace korvan::wrenlet
