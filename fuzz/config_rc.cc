// Covers: client/config_rc.cc
// Options: -max_len=2048
// A user's config.rc read into the settings record under the shipped
// message table (its key names). A record the reader accepts keeps every
// text field NUL-terminated and the layout values in their range.
#include "client/config_rc.h"

#include <cstring>

#include "client/settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  home.restore_globals();
  home.write("rc/config.rc", {reinterpret_cast<const char*>(data), size});
  if (parse_config_file() == 1) {
    const EncodedSettings bytes = encode_settings(g_settings);
    SettingsRecord again;
    if (!decode_settings(bytes.data(), again)) __builtin_trap();
    SettingsRecord clamped = g_settings;
    clamp_layout_settings(clamped);
    if (clamped.wrap_column != g_settings.wrap_column ||
        clamped.tab_width != g_settings.tab_width ||
        clamped.screen_lines != g_settings.screen_lines) {
      __builtin_trap();
    }
  }
  return 0;
}
