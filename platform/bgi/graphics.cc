/*
 * Keeps one graphics session for the whole process behind free functions. initgraph builds a
 * framebuffer, a presenter and a console that wraps the current one, and closegraph takes them
 * down again. Drawing calls change the framebuffer and mark it dirty; the wrapping console later
 * hands the visible page to the presenter. Failures go into a single result slot that graphresult
 * reads and resets, and a successful drawing call does not clear it. A driver must be registered
 * before initgraph, and again after closegraph, which forgets the registrations.
 */
#include "platform/bgi/graphics.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/bgi/presenter.h"
#include "platform/console/console.h"
#include "platform/dos/env.h"

namespace bgi {

namespace {

// The console while graphics are on: every look at the keyboard first
// shows the visible page if it changed since it was last shown.
class PresentingConsole : public console::Backend {
 public:
  // Keeps a reference, so the wrapped console must outlive this one.
  explicit PresentingConsole(console::Backend& inner) : inner_(inner) {}
  void put_byte(uint8_t b) override { inner_.put_byte(b); }
  void put_bytes(std::string_view bytes) override { inner_.put_bytes(bytes); }
  void flush() override { inner_.flush(); }
  // A key of the terminal or of the display's own, whichever comes first.
  bool key_waiting() override {
    present();
    return own_key_waiting() || inner_.key_waiting();
  }
  // Shows the page, then takes a key from whichever source has one first. The blocking inner read
  // is entered only when the display has no input of its own or a terminal key is already there;
  // otherwise a key pressed in the window would go unseen.
  uint8_t read_key() override {
    present();
    for (;;) {
      if (own_key_waiting()) return own_key();
      const uint32_t slice = poll_ms();
      if (slice == 0 || inner_.key_waiting()) return inner_.read_key();
      inner_.wait_for_input(slice);
    }
  }
  bool wait_for_input(uint32_t ms) override {
    present();
    const uint32_t slice = poll_ms();
    if (slice == 0) return inner_.wait_for_input(ms);
    // The terminal is waited on in slices, the display's input looked at
    // between them.
    const uint64_t end = inner_.now_ms() + ms;
    // With ms = 50 and a slice of 20, full waits run 20, 20 and 10: the minimum keeps the last one
    // from passing the deadline. The display is looked at before the deadline test, so a wait of 0
    // still finds its key.
    for (;;) {
      if (own_key_waiting()) return true;
      const uint64_t now = inner_.now_ms();
      if (now >= end) return false;
      if (inner_.wait_for_input(uint32_t(std::min<uint64_t>(slice, end - now)))) return true;
    }
  }
  uint32_t now_seconds() override { return inner_.now_seconds(); }
  uint64_t now_ms() override { return inner_.now_ms(); }
  void suspend() override { inner_.suspend(); }
  void resume() override { inner_.resume(); }
  void present();

 private:
  bool own_key_waiting();
  uint8_t own_key();
  uint32_t poll_ms();
  console::Backend& inner_;
};

// fb, presenter and console are set together by initgraph and reset together by closegraph; the
// calls below take a non-null fb to mean that graphics are on.
struct Graphics {
  bool registered[2] = {};
  int result = kGrOk;
  // At most one fault is armed; a later fail_next replaces it.
  std::optional<std::pair<Call, int>> fault;
  // While started:
  std::unique_ptr<Framebuffer> fb;
  std::unique_ptr<Presenter> presenter;
  std::unique_ptr<PresentingConsole> console;
  // Not owned: the backend found at start, to be put back at the end.
  console::Backend* previous = nullptr;
  int visual = 0, active = 0;
  // Set by drawing calls without asking whether the active page is the visible one.
  bool dirty = false;
  std::vector<uint8_t> colours;
};

// Built at first use, so it does not depend on the order of static initialization.
Graphics& g() {
  static Graphics graphics;
  return graphics;
}

// Uses up the fault only when the call matches: one armed for kInit survives a detectgraph and
// strikes at the next initgraph.
bool injected(Call call) {
  Graphics& s = g();
  if (!s.fault || s.fault->first != call) return false;
  s.result = s.fault->second;
  s.fault.reset();
  return true;
}

bool is_pc98_machine() {
  const auto v = dos::get_env("KORVAN_GRAPHICS_MACHINE");
  return v && (*v == "pc98" || *v == "PC98");
}

struct ModeInfo {
  int width, height, pages;
};

// Gives no value for an unknown pair, such as kVga with mode 7, which initgraph reports as
// kGrInvalidMode.
std::optional<ModeInfo> mode_info(int driver, int mode) {
  if (driver == kVga) {
    if (mode == kVgaLo) return ModeInfo{640, 200, 4};
    if (mode == kVgaMed) return ModeInfo{640, 350, 2};
    if (mode == kVgaHi) return ModeInfo{640, 480, 1};
  } else if (driver == kPc98 && mode == kPc98Mode) {
    return ModeInfo{640, 400, 2};
  }
  return std::nullopt;
}

// kDosVga has no entry, so passing the detected 11 straight to initgraph ends in kGrFileNotFound;
// the program starts kVga (9) in its place.
bool driver_registered(int driver) {
  const Graphics& s = g();
  if (driver == kVga) return s.registered[0];
  if (driver == kPc98) return s.registered[1];
  return false;
}

}  // namespace

bool PresentingConsole::own_key_waiting() {
  Graphics& s = g();
  return s.presenter && s.presenter->key_waiting();
}

uint8_t PresentingConsole::own_key() { return g().presenter->read_key(); }

uint32_t PresentingConsole::poll_ms() {
  Graphics& s = g();
  return s.presenter ? s.presenter->input_poll_ms() : 0;
}

// needs_redraw is asked only when nothing was drawn, so a resized display gets the same page again
// while an unchanged one costs no rendering.
void PresentingConsole::present() {
  Graphics& s = g();
  if (!s.fb || !s.presenter) return;
  if (!s.dirty && !s.presenter->needs_redraw()) return;
  s.dirty = false;
  s.fb->colours(s.visual, s.colours);
  s.presenter->show(s.colours, s.fb->width(), s.fb->height());
}

int registerbgidriver(LinkedDriver driver) {
  if (injected(Call::kRegister)) return g().result;
  const bool pc98 = driver == LinkedDriver::kPc98;
  g().registered[pc98 ? 1 : 0] = true;
  return pc98 ? kPc98 : kVga;
}

// Only asks which presenter would be chosen and starts none, so a dump directory that cannot be
// made shows up in initgraph, not here. On failure *mode is left as it was.
void detectgraph(int* driver, int* mode) {
  if (injected(Call::kDetect)) {
    *driver = g().result;
    return;
  }
  if (choose_presenter().kind == PresenterKind::kNone) {
    g().result = kGrNotDetected;
    *driver = kGrNotDetected;
    return;
  }
  if (is_pc98_machine()) {
    *driver = kPc98;
    *mode = kPc98Mode;
  } else {
    *driver = kDosVga;
    *mode = 0;
  }
}

// Each failure puts the same code in the result and in *driver. A bad driver or mode returns
// before closegraph and leaves a running session alone; a presenter that fails to start comes
// after it, so the earlier session is already gone.
void initgraph(int* driver, int* mode, const char* path) {
  (void)path;  // drivers are never loaded from files
  Graphics& s = g();
  if (injected(Call::kInit)) {
    *driver = s.result;
    return;
  }
  if (*driver == kDetect) {
    detectgraph(driver, mode);
    // detectgraph has already stored the result.
    if (*driver < 0) return;
  }
  if (!driver_registered(*driver)) {
    s.result = kGrFileNotFound;
    *driver = kGrFileNotFound;
    return;
  }
  const std::optional<ModeInfo> info = mode_info(*driver, *mode);
  if (!info) {
    s.result = kGrInvalidMode;
    *driver = kGrInvalidMode;
    return;
  }
  // The old presenter must let go of the display before a new one takes it. This also clears the
  // registrations, but the check for this start has passed by now.
  if (s.fb) closegraph();
  std::unique_ptr<Presenter> presenter = make_presenter(choose_presenter());
  if (!presenter || !presenter->start()) {
    s.result = kGrNotDetected;
    *driver = kGrNotDetected;
    return;
  }
  // Nothing is stored in the session until the presenter has started, so a failed start leaves
  // graphics off.
  s.fb = std::make_unique<Framebuffer>(info->width, info->height, info->pages);
  s.presenter = std::move(presenter);
  // Read before set_backend below, or it would name the wrapper itself.
  s.previous = &console::backend();
  s.console = std::make_unique<PresentingConsole>(*s.previous);
  console::set_backend(s.console.get());
  s.visual = s.active = 0;
  s.dirty = true;  // the first look shows the cleared screen
  s.result = kGrOk;
}

// Reading clears the slot, so a second call in a row gives kGrOk. Keep the value if it is needed
// twice.
int graphresult() {
  const int r = g().result;
  g().result = kGrOk;
  return r;
}

const char* grapherrormsg(int code) {
  switch (code) {
    case kGrOk:
      return "no error";
    case kGrNoInitGraph:
      return "graphics not started";
    case kGrNotDetected:
      return "no display for graphics (no terminal, and KORVAN_GRAPHICS names none)";
    case kGrFileNotFound:
      return "graphics driver not linked into the program";
    case kGrInvalidDriver:
      return "graphics driver unusable";
    case kGrInvalidMode:
      return "graphics mode not offered by the driver";
    default:
      return "graphics call failed";
  }
}

// The largest coordinate, not the size: a width of 640 gives 639. Without graphics it is 0.
int getmaxx() { return g().fb ? g().fb->width() - 1 : 0; }
int getmaxy() { return g().fb ? g().fb->height() - 1 : 0; }

// A page out of range is refused and the current one kept. Choosing the page already shown does
// not mark it dirty, so no extra frame comes out.
void setvisualpage(int page) {
  Graphics& s = g();
  if (!s.fb || page < 0 || page >= s.fb->pages()) {
    s.result = s.fb ? kGrError : kGrNoInitGraph;
    return;
  }
  if (s.visual != page) s.dirty = true;
  s.visual = page;
}

// Does not set dirty: it changes where drawing goes, not what is seen.
void setactivepage(int page) {
  Graphics& s = g();
  if (!s.fb || page < 0 || page >= s.fb->pages()) {
    s.result = s.fb ? kGrError : kGrNoInitGraph;
    return;
  }
  s.active = page;
}

void cleardevice() {
  Graphics& s = g();
  if (!s.fb) {
    s.result = kGrNoInitGraph;
    return;
  }
  s.fb->clear(s.active);
  s.dirty = true;
}

void putimage(int x, int y, const void* image, int op) {
  Graphics& s = g();
  if (!s.fb) {
    s.result = kGrNoInitGraph;
    return;
  }
  // Checked before the cast to PutOp, so the framebuffer gets no other operation.
  if (op != kCopyPut && op != kXorPut) {
    s.result = kGrError;
    return;
  }
  s.fb->put_image(s.active, x, y, static_cast<const uint8_t*>(image), PutOp(op));
  s.dirty = true;
}

// The order matters: the previous console is put back before the wrapper is destroyed, so no call
// can reach a dead object, and the presenter is stopped before it is deleted. The result slot is
// left as it was.
void closegraph() {
  Graphics& s = g();
  if (!s.fb) return;
  console::set_backend(s.previous);
  s.presenter->stop();
  s.presenter.reset();
  s.console.reset();
  s.fb.reset();
  s.previous = nullptr;
  s.registered[0] = s.registered[1] = false;
}

// The pointer is good only until closegraph or the next successful start.
const Framebuffer* framebuffer() { return g().fb.get(); }
int visual_page() { return g().visual; }
int active_page() { return g().active; }

void fail_next(Call call, int code) { g().fault = std::make_pair(call, code); }

}  // namespace bgi
