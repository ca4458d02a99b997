/*
 * Exercises the public graphics calls with a fake console and a presenter that writes frames to
 * files, so no terminal is needed and frames can be counted and read back. The fixture points
 * KORVAN_GRAPHICS at a new directory and installs the fake before each test, then closes graphics
 * and undoes both. The session is shared by the whole process, so a test that left it open would
 * affect the next one.
 */
#include "platform/bgi/graphics.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/bgi/presenter.h"
#include "platform/bgi/test_images.h"
#include "platform/bgi/test_start.h"
#include "platform/console/console.h"

namespace bgi {
namespace {

// Graphics with frames dumped into a fresh directory, the fake console
// behind them, and the machine chosen by the test.
class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/bgi-test-XXXXXX";
    // mkdtemp writes the final name into the array, so it cannot be a string literal. ASSERT stops
    // SetUp here, before a bad name is used.
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    setenv("KORVAN_GRAPHICS", ("dump:" + dir_).c_str(), 1);
    // Keeps a machine set in the caller's environment from changing the default.
    unsetenv("KORVAN_GRAPHICS_MACHINE");
    console::set_backend(&fake_);
  }
  void TearDown() override {
    // Must come before the backend is set to null: closegraph puts back the backend it saved,
    // which is fake_, and fake_ is destroyed with the fixture.
    closegraph();
    console::set_backend(nullptr);
    unsetenv("KORVAN_GRAPHICS");
    unsetenv("KORVAN_GRAPHICS_MACHINE");
    std::filesystem::remove_all(dir_);
  }
  int frames() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.is_regular_file();
    return n;
  }
  // Builds the name as the dump presenter does, so 2 reads frame-0002.ppm. A file that is not
  // there gives an empty string, which the size check of the caller catches.
  std::string frame(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.ppm", n);
    std::ifstream in(dir_ + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  console::FakeConsole fake_;
};

TEST_F(GraphicsTest, DetectsDosVStartedAsVga) {
  int driver = kDetect, mode = -1;
  // Detection gives 11, while start_graphics below reports 9, the number the driver is started
  // under.
  detectgraph(&driver, &mode);
  EXPECT_EQ(driver, kDosVga);
  EXPECT_EQ(graphresult(), kGrOk);
  EXPECT_EQ(start_graphics(), kVga);
  EXPECT_EQ(graphresult(), kGrOk);
  EXPECT_EQ(getmaxx(), 639);
  EXPECT_EQ(getmaxy(), 479);
  ASSERT_NE(framebuffer(), nullptr);
  EXPECT_EQ(framebuffer()->pages(), 1);
  // One page only: another is refused and the active page stays.
  setactivepage(1);
  EXPECT_EQ(graphresult(), kGrError);
  EXPECT_EQ(graphresult(), kGrOk);  // reading the result resets it
  EXPECT_EQ(active_page(), 0);
}

TEST_F(GraphicsTest, Pc98MachineHasTwoPages) {
  // The variable is read at each detection, so setting it just before the start is enough.
  setenv("KORVAN_GRAPHICS_MACHINE", "pc98", 1);
  EXPECT_EQ(start_graphics(), kPc98);
  EXPECT_EQ(getmaxx(), 639);
  EXPECT_EQ(getmaxy(), 399);
  const std::vector<uint8_t> image = image_from_text({"F"});
  setactivepage(1);
  putimage(3, 4, image.data(), kCopyPut);
  EXPECT_EQ(framebuffer()->pixel(1, 3, 4), 15);
  EXPECT_EQ(framebuffer()->pixel(0, 3, 4), 0);
  // cleardevice clears the active page only.
  setactivepage(0);
  putimage(3, 4, image.data(), kCopyPut);
  // Both pages now hold colour 15 at (3, 4), so the clear can be told from one that hits the wrong
  // page or both.
  setactivepage(1);
  cleardevice();
  EXPECT_EQ(framebuffer()->pixel(1, 3, 4), 0);
  EXPECT_EQ(framebuffer()->pixel(0, 3, 4), 15);
}

// Each case starts from settings that would work and breaks one thing, so the expected code can
// come only from that. A failed start must also leave no framebuffer and leave the console in
// place.
TEST_F(GraphicsTest, StartFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int driver, mode;
    int result;
  };
  const Case cases[] = {
      {"a driver that is not linked", [] {}, kDosVga, 0, kGrFileNotFound},
      {"a mode the driver lacks", [] {}, kVga, 7, kGrInvalidMode},
      {"no presenter", [] { setenv("KORVAN_GRAPHICS", "", 1); }, kDetect, 0, kGrNotDetected},
      {"an unknown presenter", [] { setenv("KORVAN_GRAPHICS", "x11", 1); }, kVga, kVgaHi,
       kGrNotDetected},
      {"a dump directory that cannot be made",
       [] { setenv("KORVAN_GRAPHICS", "dump:/proc/no/such/dir", 1); }, kVga, kVgaHi,
       kGrNotDetected},
      {"an injected failure", [] { fail_next(Call::kInit, kGrInvalidDriver); }, kVga, kVgaHi,
       kGrInvalidDriver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the arrange step of the case before may have set.
    setenv("KORVAN_GRAPHICS", ("dump:" + dir_).c_str(), 1);
    registerbgidriver(LinkedDriver::kEgaVga);
    registerbgidriver(LinkedDriver::kPc98);
    c.arrange();
    int driver = c.driver, mode = c.mode;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(driver, c.result);
    EXPECT_EQ(graphresult(), c.result);
    EXPECT_EQ(framebuffer(), nullptr);
    EXPECT_EQ(&console::backend(), &fake_);
    EXPECT_STRNE(grapherrormsg(c.result), grapherrormsg(kGrOk));
  }
  // The fault strikes once: the same call then succeeds and returns the driver number.
  fail_next(Call::kRegister, kGrInvalidDriver);
  EXPECT_EQ(registerbgidriver(LinkedDriver::kPc98), kGrInvalidDriver);
  EXPECT_EQ(registerbgidriver(LinkedDriver::kPc98), kPc98);
}

// A frame is shown when the program next looks at the keyboard, once per
// change; closing hands the console back.
TEST_F(GraphicsTest, FramesAreShownAtTheNextKeyLook) {
  ASSERT_EQ(start_graphics(), kVga);
  EXPECT_NE(&console::backend(), &fake_);
  EXPECT_EQ(frames(), 0);
  // The start marks the page dirty, so the first look writes a frame though nothing was drawn.
  console::key_waiting();
  EXPECT_EQ(frames(), 1);  // the cleared screen
  // Nothing changed, so no frame is added. The dump presenter has no input, so the wait goes to
  // the fake console in one piece.
  console::wait_for_input(1000);
  EXPECT_EQ(frames(), 1);
  EXPECT_EQ(console::now_ms(), 1001000u);  // the fake clock moved
  // XOR onto colour 0 gives the image's own colours. At (638, 478) the 2 x 2 image just fills the
  // bottom right corner, the last pixels of the file.
  const std::vector<uint8_t> image = image_from_text({"C9", ".A"});
  putimage(638, 478, image.data(), kXorPut);
  console::wait_for_input(1000);
  EXPECT_EQ(frames(), 2);
  const std::string ppm = frame(2);
  const std::string head = "P6\n640 480\n255\n";
  ASSERT_EQ(ppm.size(), head.size() + size_t{640} * 480 * 3);
  EXPECT_EQ(ppm.substr(0, head.size()), head);
  // Three bytes per pixel after the header: (638, 478) is pixel 306558, at byte 919674.
  auto rgb = [&](int x, int y) { return ppm.substr(head.size() + size_t(y * 640 + x) * 3, 3); };
  EXPECT_EQ(rgb(638, 478), "\xFF\x55\x55");
  EXPECT_EQ(rgb(639, 478), "\x55\x55\xFF");
  // Built by length, since a literal of zero bytes would compare as an empty string.
  EXPECT_EQ(rgb(638, 479), std::string(3, '\0'));
  EXPECT_EQ(rgb(639, 479), "\x55\xFF\x55");
  closegraph();
  EXPECT_EQ(&console::backend(), &fake_);
  EXPECT_EQ(framebuffer(), nullptr);
}

// Uses no fixture, as it needs no display: each call must fail for want of a session before it
// touches anything.
TEST(GraphicsCallsTest, DrawingBeforeStartIsRefused) {
  const std::vector<uint8_t> image = image_from_text({"F"});
  putimage(0, 0, image.data(), kCopyPut);
  EXPECT_EQ(graphresult(), kGrNoInitGraph);
  cleardevice();
  EXPECT_EQ(graphresult(), kGrNoInitGraph);
  closegraph();  // nothing to end
  EXPECT_EQ(graphresult(), kGrOk);
}

}  // namespace
}  // namespace bgi
