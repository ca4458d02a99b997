#include "tools/wrenlet/animation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/bgi/graphics.h"
#include "platform/bgi/test_images.h"
#include "platform/console/console.h"
#include "tools/wrenlet/sprites.h"
#include "tools/wrenlet/wrenlet_tool.h"

namespace korvan::wrenlet {
namespace {

constexpr uint8_t kChickColour = 14;  // only the chicks are yellow
constexpr uint8_t kHenColour = 15;    // white: the hen's body (and the flag's word)

// What one step left on the page it drew.
struct StepView {
  int flags = 0;   // slots of the flag row with any pixel
  int chicks = 0;  // separate yellow column runs in the walking area
  int hen_left = -1, hen_right = -1, hen_bottom = -1;  // white pixels below the band
  bool walking_area_black = true;
};

StepView look(const bgi::Framebuffer& fb, int page) {
  StepView v;
  for (int slot = 0; slot * 32 < fb.width(); ++slot) {
    bool any = false;
    for (int y = 0; y < 32 && !any; ++y) {
      for (int x = slot * 32; x < slot * 32 + 32 && !any; ++x) any = fb.pixel(page, x, y) != 0;
    }
    v.flags += any;
  }
  bool in_run = false;
  for (int x = 0; x < fb.width(); ++x) {
    bool yellow = false;
    for (int y = 32; y < fb.height(); ++y) {
      const uint8_t c = fb.pixel(page, x, y);
      if (c != 0) v.walking_area_black = false;
      if (c == kChickColour) yellow = true;
      if (c == kHenColour) {
        if (v.hen_left < 0) v.hen_left = x;
        v.hen_right = x;
        v.hen_bottom = std::max(v.hen_bottom, y);
      }
    }
    if (yellow && !in_run) ++v.chicks;
    in_run = yellow;
  }
  return v;
}

// A fake console that looks at the page drawn last each time the animation
// sleeps: once a second, after that second's step.
class StepWatcher : public console::FakeConsole {
 public:
  bool wait_for_input(uint32_t ms) override {
    const bgi::Framebuffer* fb = bgi::framebuffer();
    if (fb != nullptr) {
      // On the two-page screen the step drew on the active page.
      steps.push_back(look(*fb, bgi::active_page()));
    }
    return FakeConsole::wait_for_input(ms);
  }
  std::vector<StepView> steps;  // steps[0]: before the first step
};

struct RunResult {
  int status = -1;
  std::vector<StepView> steps;
  uint32_t seconds = 0;  // on the fake clock
  std::string output, errors;
  bool key_left = false;
};

// Runs the program with the fake console, frames dumped nowhere visible,
// the given machine and environment, and an arrow key (followed by 'q') at
// `key_at` seconds (none when 0).
RunResult run(const std::vector<std::string>& args, bool pc98, uint32_t key_at,
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  char templ[] = "/tmp/wrenlet-test-XXXXXX";
  EXPECT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  setenv("KORVAN_GRAPHICS", ("dump:" + dir).c_str(), 1);
  if (pc98) {
    setenv("KORVAN_GRAPHICS_MACHINE", "pc98", 1);
  } else {
    unsetenv("KORVAN_GRAPHICS_MACHINE");
  }
  unsetenv("INTERVAL");
  unsetenv("NEWMAIL");
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);

  StepWatcher fake;
  if (key_at != 0) fake.type_at(fake.clock + key_at, std::string("\0H", 2) + "q");
  console::set_backend(&fake);
  std::vector<std::string> words = {"wrenlet"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size());
  for (std::string& w : words) argv.push_back(w.data());
  RunResult r;
  r.status = run_animation_tool(int(argv.size()), argv.data());
  console::set_backend(nullptr);
  r.steps = fake.steps;
  r.seconds = fake.clock - 1000;
  r.output = fake.output;
  r.errors = fake.errors;
  r.key_left = fake.key_waiting() && fake.read_key() == 'q' && !fake.key_waiting();
  unsetenv("INTERVAL");
  unsetenv("NEWMAIL");
  unsetenv("KORVAN_GRAPHICS");
  unsetenv("KORVAN_GRAPHICS_MACHINE");
  std::filesystem::remove_all(dir);
  return r;
}

std::vector<int> flag_counts(const RunResult& r, size_t from, size_t n) {
  std::vector<int> out;
  for (size_t i = from; i < from + n && i < r.steps.size(); ++i) out.push_back(r.steps[i].flags);
  return out;
}

int most_chicks(const RunResult& r) {
  int most = 0;
  for (const StepView& s : r.steps) most = std::max(most, s.chicks);
  return most;
}

TEST(AnimationRunsTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool pc98;
    uint32_t key_at;
    int status;
    std::vector<int> flags;  // from the first step on
    int chicks;
  };
  const Case cases[] = {
      {"three flags", {"-m3"}, {}, false, 14, 1, {1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0}, 0},
      {"three flags, two pages", {"-m3"}, {}, true, 14, 1, {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1}, 0},
      {"NEWMAIL, overridden by the option",
       {"/M2"},
       {{"NEWMAIL", "5"}},
       false,
       6,
       1,
       {1, 2, 1, 0, 1},
       0},
      {"NEWMAIL alone", {}, {{"NEWMAIL", "1"}}, true, 6, 1, {0, 1, 0, 1, 0}, 0},
      {"a negative count: no flags", {}, {{"NEWMAIL", "-3"}}, false, 5, 1, {0, 0, 0, 0}, 0},
      // Step 19 turns the hen back and draws no flag.
      {"more flags than slots fill the visible twenty",
       {"-m12345678901"},
       {},
       false,
       45,
       1,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 18, 19, 20, 19},
       0},
      {"nine chicks give six", {"-c9"}, {}, false, 30, 1, {0}, 6},
      {"six chicks on two pages", {"-c6"}, {}, true, 30, 1, {0}, 6},
      {"two chicks and three flags in one argument", {"-c2m3"}, {}, false, 12, 1, {1, 2, 3}, 2},
      {"no chicks", {"-c0"}, {}, false, 30, 1, {0}, 0},
      {"nothing set: the hen alone until a key", {}, {}, false, 40, 1, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.args, c.pc98, c.key_at, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.seconds, c.key_at);
    EXPECT_TRUE(r.key_left) << "the key was not read whole, or more than the key was read";
    EXPECT_EQ(flag_counts(r, 1, c.flags.size()), c.flags);
    EXPECT_EQ(most_chicks(r), c.chicks);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "");
  }
}

TEST(AnimationRunsTest, RunningTimeEndsInTheSecondAfterIt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    uint32_t seconds;
    size_t steps;
  };
  const Case cases[] = {
      {"INTERVAL=2", {}, {{"INTERVAL", "2"}}, 121, 120},
      {"-t2 over INTERVAL=9", {"-t2"}, {{"INTERVAL", "9"}}, 121, 120},
      {"a negative time ends at the first check", {}, {{"INTERVAL", "-1"}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.args, false, 0, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.seconds, c.seconds);
    ASSERT_GE(r.steps.size(), c.steps);
    // One wait per second: before the first step, then after each.
    EXPECT_EQ(r.steps.size(), c.steps == 0 ? 0 : c.steps + 1);
  }
  // Nine digits of minutes, times 60, would not fit 32 bits.
  const RunResult long_run = run({"-t999999999"}, false, 3);
  EXPECT_EQ(long_run.status, 1);
  EXPECT_EQ(long_run.seconds, 3u);
}

// Without chicks a pass over 640 pixels takes 19 steps; the hen then comes
// back from the right edge, mirrored, at a new height; the walking area is
// black in between.
TEST(AnimationRunsTest, ReturnPassIsMirroredAtANewHeight) {
  for (const bool pc98 : {false, true}) {
    SCOPED_TRACE(pc98 ? "PC-98" : "VGA");
    const RunResult r = run({}, pc98, 25);
    ASSERT_GE(r.steps.size(), 22u);
    EXPECT_FALSE(r.steps[1].walking_area_black);
    EXPECT_EQ(r.steps[1].hen_left, 0);  // the first step: the hen comes in at the left edge
    EXPECT_LT(r.steps[1].hen_right, 80);
    EXPECT_TRUE(r.steps[19].walking_area_black);
    EXPECT_GE(r.steps[20].hen_left, 560);  // in from the right edge
    EXPECT_EQ(r.steps[20].hen_right, 639);
    EXPECT_NE(r.steps[20].hen_bottom, r.steps[1].hen_bottom);
    // Going left: the hen's x goes down 40 a step.
    EXPECT_EQ(r.steps[21].hen_left, r.steps[20].hen_left - 40);
    EXPECT_EQ(r.steps[2].hen_right, r.steps[1].hen_right + 40);
  }
}

TEST(AnimationTest, ClippedDrawingCutsWholeBytes) {
  Scene scene;
  scene.max_x = 63;
  scene.scratch.assign(bgi::image_size(24, 1), 0);
  // 24 pixels in three byte columns of colours 1, 2, 3.
  const std::vector<uint8_t> image = bgi::image_from_text({"111111112222222233333333"});
  char templ[] = "/tmp/wrenlet-clip-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  setenv("KORVAN_GRAPHICS", (std::string("dump:") + templ).c_str(), 1);
  console::FakeConsole fake;
  console::set_backend(&fake);
  struct Case {
    int x;
    int first_x;         // where the first drawn pixel lands, -1: nothing drawn
    std::string pixels;  // from there on, then black
  };
  const Case cases[] = {
      {8, 8, "111111112222222233333333"},
      {-3, 0, "2222222233333333"},   // columns 1-2, drawn at 0
      {-9, 0, "33333333"},           // (9 + 7) / 8 = 2: column 2 only
      {-17, -1, ""},                 // right edge at 7: nothing
      {44, 44, "1111111122222222"},  // (63 - 44 - 7) / 8 = 1: columns 0-1
      {56, -1, ""},                  // x >= 63 - 7: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    int driver = bgi::kVga, mode = bgi::kVgaHi;
    bgi::registerbgidriver(bgi::LinkedDriver::kEgaVga);
    bgi::initgraph(&driver, &mode, "");
    ASSERT_EQ(driver, bgi::kVga);
    put_image_clipped(scene, c.x, 5, image.data(), bgi::kCopyPut);
    std::string row;
    int first = -1;
    for (int x = 0; x < 64; ++x) {
      const uint8_t p = bgi::framebuffer()->pixel(0, x, 5);
      if (p != 0 && first < 0) first = x;
      if (first >= 0 && p != 0) row += char('0' + p);
    }
    EXPECT_EQ(first, c.first_x);
    EXPECT_EQ(row, c.pixels);
    bgi::closegraph();
  }
  console::set_backend(nullptr);
  unsetenv("KORVAN_GRAPHICS");
  std::filesystem::remove_all(templ);
}

TEST(AnimationTest, CopyColumnsAndMirror) {
  const std::vector<uint8_t> image =
      bgi::image_from_text({"1..............2F.......", "........A.......9......C"});
  std::vector<uint8_t> part(bgi::image_size(16, 2));
  copy_image_columns(part.data(), image.data(), 1, 2);
  bgi::Framebuffer fb(16, 2, 1);
  fb.put_image(0, 0, 0, part.data(), bgi::kCopyPut);
  EXPECT_EQ(bgi::page_as_text(fb, 0),
            (std::vector<std::string>{".......2F.......", "A.......9......C"}));

  std::vector<uint8_t> mirrored = image;
  mirror_image(mirrored.data());
  bgi::Framebuffer wide(24, 2, 1);
  wide.put_image(0, 0, 0, mirrored.data(), bgi::kCopyPut);
  EXPECT_EQ(bgi::page_as_text(wide, 0),
            (std::vector<std::string>{".......F2..............1", "C......9.......A........"}));
  mirror_image(mirrored.data());
  EXPECT_EQ(mirrored, image);
  // An odd number of byte columns: the middle one is mirrored too.
  std::vector<uint8_t> odd = bgi::image_from_text({"12......"});
  mirror_image(odd.data());
  EXPECT_EQ(odd, bgi::image_from_text({"......21"}));
}

TEST(AnimationTest, SpritesHaveTheirSizes) {
  EXPECT_EQ(bgi::image_width(kHenFrame0), 144);
  EXPECT_EQ(bgi::image_height(kHenFrame1), 140);
  EXPECT_EQ(bgi::image_width(kChickFrame0), 48);
  EXPECT_EQ(bgi::image_height(kChickFrame1), 50);
  EXPECT_EQ(bgi::image_width(kMailFlag), 32);
  EXPECT_EQ(bgi::image_height(kMailFlag), 32);
  // The two frames of a walker differ (it walks).
  EXPECT_NE(std::vector<uint8_t>(kHenFrame0, kHenFrame0 + kHenImageSize),
            std::vector<uint8_t>(kHenFrame1, kHenFrame1 + kHenImageSize));
}

}  // namespace
}  // namespace korvan::wrenlet
