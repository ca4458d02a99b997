// The graphics calls of the animation: a 16-colour framebuffer behind the
// classic BGI interface, shown by a presenter (presenter.h).
//
// Two machines: the default detects as the DOS/V driver, which a program
// starts as the VGA driver in its 640x480 mode (one page);
// KORVAN_GRAPHICS_MACHINE=pc98 detects the PC-98 driver (640x400, two
// pages). Nothing is shown until the program next looks at the keyboard:
// while graphics are on, the console's key and wait calls first show the
// visible page if it changed, so a frame appears once per step.
#pragma once

#include <cstdint>

#include "platform/bgi/framebuffer.h"

namespace bgi {

// Driver numbers.
constexpr int kDetect = 0;
constexpr int kVga = 9;
constexpr int kDosVga = 11;
constexpr int kPc98 = 12;
// Modes.
constexpr int kVgaLo = 0;     // 640x200, 4 pages
constexpr int kVgaMed = 1;    // 640x350, 2 pages
constexpr int kVgaHi = 2;     // 640x480, 1 page
constexpr int kPc98Mode = 0;  // 640x400, 2 pages

// Result codes (graphresult); negative ones are errors.
constexpr int kGrOk = 0;
constexpr int kGrNoInitGraph = -1;
constexpr int kGrNotDetected = -2;
constexpr int kGrFileNotFound = -3;
constexpr int kGrInvalidDriver = -4;
constexpr int kGrInvalidMode = -10;
constexpr int kGrError = -11;

// The drivers linked into a program.
enum class LinkedDriver { kEgaVga, kPc98 };

// Registers a linked driver: its driver number, or a negative result code.
int registerbgidriver(LinkedDriver driver);
// The driver and mode for this machine, or kGrNotDetected in *driver when
// no presenter can show frames (no terminal and nothing asked for).
void detectgraph(int* driver, int* mode);
// Starts graphics: kDetect detects first; a driver that is not registered
// is looked for as a file under `path`, and this layer loads none, so it is
// not found. On failure *driver holds the (negative) result code.
void initgraph(int* driver, int* mode, const char* path);
// The result of the last call that failed, reset to kGrOk by reading it.
int graphresult();
// A text for a result code.
const char* grapherrormsg(int code);
int getmaxx();
int getmaxy();
void setvisualpage(int page);
void setactivepage(int page);
// Clears the active page.
void cleardevice();
// Draws an image (framebuffer.h format) on the active page with its top
// left corner at (x, y), clipped to the page.
void putimage(int x, int y, const void* image, int op);
// Ends graphics and gives the display back; nothing when not started.
void closegraph();

// For tests: the framebuffer (nullptr when graphics are off), the pages in
// use, and a call made to fail once with `code`.
const Framebuffer* framebuffer();
int visual_page();
int active_page();
enum class Call { kRegister, kDetect, kInit };
void fail_next(Call call, int code);

}  // namespace bgi
