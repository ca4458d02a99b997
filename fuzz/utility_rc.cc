// Covers: client/utility_menu.cc
// A user's utility.rc: its display section shown, its keys collected and
// the command of the first keys looked up (never run). When the file's
// first byte is odd the menu itself runs too, in voice mode, where '?'
// shows the display again and ESC leaves (no command key is pressed).
#include <string>

#include "client/run_flags.h"
#include "client/utility_menu.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  home.restore_globals();
  const std::string path = home.path("rc/utility.rc");
  home.write("rc/utility.rc", {reinterpret_cast<const char*>(data), size});
  if (show_utility_display(path) != 1) __builtin_trap();
  std::string keys;
  const int count = collect_utility_keys(&keys, path);
  if (count < 0 || count > 22) __builtin_trap();
  // Each lookup reads the file again: the first few keys reach every path.
  for (char key : std::string_view(keys).substr(0, 4)) {
    if (find_utility_command(key, path).size() > 128) __builtin_trap();
  }
  if (size > 0 && (data[0] & 1)) {
    g_voice_mode = 1;
    home.console().set_keys("?\x1b");
    utility_menu();
  }
  return 0;
}
