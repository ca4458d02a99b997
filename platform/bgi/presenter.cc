/*
 * Chooses where frames go and holds the terminal and file presenters. choose_presenter turns
 * KORVAN_GRAPHICS and the registered factories into a choice, and make_presenter builds the
 * object; the caller then runs start, show for each frame, and stop. A choice may point into the
 * factory list, so nothing may be registered between choosing and making, because a growing vector
 * moves its elements.
 */
#include "platform/bgi/presenter.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/bgi/cell_renderer.h"
#include "platform/bgi/framebuffer.h"
#include "platform/console/terminal.h"
#include "platform/dos/env.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"

namespace bgi {

namespace {

// Alternate screen and a hidden cursor while the frames are shown; the
// terminal layer writes the reverse on every way out.
constexpr char kTakeScreen[] = "\x1b[?1049h\x1b[?25l";
// Undoes kTakeScreen in reverse order, after resetting the colours a frame may have left set.
constexpr char kGiveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr int kStdin = 0, kStdout = 1;

// The handler only sets this flag, of a type a signal handler may write. Measuring and resizing
// wait for the next show.
volatile sig_atomic_t g_resized = 0;
void on_winch(int) { g_resized = 1; }

// Falls back on 80 x 24 when the query fails or reports a zero size, so both values are set and
// positive.
void window_size(int* cols, int* rows) {
  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  if (ioctl(kStdout, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    *cols = ws.ws_col;
    *rows = ws.ws_row;
  } else {
    *cols = 80;
    *rows = 24;
  }
}

bool wants_true_colour() {
  const auto v = dos::get_env("COLORTERM");
  return v && (*v == "truecolor" || *v == "24bit");
}

class TerminalPresenter : public Presenter {
 public:
  TerminalPresenter() : renderer_(wants_true_colour()) {}

  bool start() override {
    console::init_terminal();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, &old_winch_);
    // Cleared before the size is read: a resize that comes during or after the reading sets it
    // again and is picked up by the next show.
    g_resized = 0;
    int cols, rows;
    window_size(&cols, &rows);
    renderer_.resize(cols, rows);
    // Registered before the screen is taken, so there is no moment when it is taken and the way
    // back unknown.
    console::set_screen_restore(kGiveScreen);
    console::write_terminal_raw(kTakeScreen);
    return true;
  }

  void show(const std::vector<uint8_t>& colours, int width, int height) override {
    if (g_resized) {
      g_resized = 0;
      int cols, rows;
      window_size(&cols, &rows);
      renderer_.resize(cols, rows);
    }
    const std::string bytes = renderer_.render(colours, width, height);
    if (!bytes.empty()) console::write_terminal_raw(bytes);
  }

  bool needs_redraw() override { return g_resized != 0; }

  // Needs start to have run, since that is what fills old_winch_.
  void stop() override {
    console::restore_screen();
    sigaction(SIGWINCH, &old_winch_, nullptr);
  }

 private:
  CellRenderer renderer_;
  struct sigaction old_winch_;
};

class DumpPresenter : public Presenter {
 public:
  explicit DumpPresenter(std::string dir) : dir_(std::move(dir)) {}

  // An empty name is refused; an existing directory is used as it is, with its files left in
  // place.
  bool start() override {
    if (dir_.empty()) return false;
    return dos::is_directory(dir_) || dos::make_directory(dir_);
  }

  void show(const std::vector<uint8_t>& colours, int width, int height) override {
    char name[32];
    // Counted up first, so the numbers begin at 0001. The count goes up even when the file cannot
    // be opened, and a lost frame then leaves a gap.
    std::snprintf(name, sizeof name, "/frame-%04d.ppm", ++frames_);
    // A frame that cannot be written is lost; the animation goes on.
    dos::File f = dos::File::open_write(dir_ + name, dos::Mode::kBinary);
    if (!f.ok()) return;
    f.write(encode_ppm(colours, width, height));
    f.close();
  }

  void stop() override {}

 private:
  std::string dir_;
  int frames_ = 0;
};

}  // namespace

std::string encode_ppm(const std::vector<uint8_t>& colours, int width, int height) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  out.reserve(out.size() + colours.size() * 3);
  for (uint8_t c : colours) {
    // The mask keeps the index within 0 to 15. An entry of 0xFF5555 comes out as the bytes FF, 55,
    // 55, the order PPM wants.
    const uint32_t rgb = kPalette[c & 15];
    out += char(rgb >> 16 & 0xFF);
    out += char(rgb >> 8 & 0xFF);
    out += char(rgb & 0xFF);
  }
  return out;
}

namespace {
// A local static, because factories are registered from static initializers that may run before
// those of this file.
std::vector<PresenterFactory>& factories() {
  static std::vector<PresenterFactory> registered;
  return registered;
}
}  // namespace

void register_presenter(const PresenterFactory& factory) { factories().push_back(factory); }

std::unique_ptr<Presenter> make_dump_presenter(const std::string& dir) {
  return std::make_unique<DumpPresenter>(dir);
}

// "dump:/tmp/x" gives the directory "/tmp/x". A bare "dump:" still chooses kDump, with an empty
// directory that DumpPresenter::start refuses.
PresenterChoice choose_presenter() {
  PresenterChoice choice;
  const std::string asked = dos::get_env("KORVAN_GRAPHICS").value_or("");
  if (asked.rfind("dump:", 0) == 0) {
    choice.kind = PresenterKind::kDump;
    choice.dump_dir = asked.substr(5);
    return choice;
  }
  const PresenterFactory* factory = nullptr;
  for (const PresenterFactory& f : factories()) {
    // The loop runs on after a match, so of two factories with one name the later wins.
    if (asked == f.name) factory = &f;
  }
  // available() is asked only of the factory named. If it says no, the terminal is tried instead;
  // a name nobody registered, such as "x11", stays at kNone.
  if (factory != nullptr && factory->available()) {
    choice.kind = PresenterKind::kRegistered;
    choice.factory = factory;
  } else if (asked.empty() || asked == "terminal" || asked == "sdl" || factory != nullptr) {
    // The frames go to the terminal the keys come from.
    if (isatty(kStdin) && isatty(kStdout)) choice.kind = PresenterKind::kTerminal;
  }
  return choice;
}

// A kRegistered choice must carry a factory; choose_presenter sets the two together. kNone gives a
// null pointer, which initgraph reports as kGrNotDetected.
std::unique_ptr<Presenter> make_presenter(const PresenterChoice& choice) {
  switch (choice.kind) {
    case PresenterKind::kTerminal:
      return std::make_unique<TerminalPresenter>();
    case PresenterKind::kDump:
      return make_dump_presenter(choice.dump_dir);
    case PresenterKind::kRegistered:
      return choice.factory->make();
    case PresenterKind::kNone:
      break;
  }
  return nullptr;
}

}  // namespace bgi
