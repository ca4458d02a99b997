// Covers: client/code_conversion.cc
// Options: -max_len=1024
// The layout of a draft line for the outbox under settings taken from the
// input (wrap column, tab width, half-width kana, quote prefix and the
// no-wrap characters, clamped as config.rc's values are), the char* form
// into format_line_room bytes.
#include <cstring>
#include <memory>

#include "client/code_conversion.h"
#include "client/settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  home.restore_globals();
  fuzz::Input in(data, size);
  const int mode = in.byte() & 1;
  g_settings.wrap_column = in.byte();
  g_settings.tab_width = in.byte() & 31;
  if (in.byte() & 1) g_settings.option_word1 |= uint16_t(1u << kConvertHalfwidthKana);
  const std::string prefix = fuzz::c_text(in.part('\n')).substr(0, 20);
  std::strcpy(g_settings.quote_prefix, prefix.c_str());
  const std::string nowrap = fuzz::c_text(in.part('\n')).substr(0, 20);
  std::strcpy(g_settings.nowrap_chars, nowrap.c_str());
  clamp_layout_settings(g_settings);

  const std::string_view line = in.rest();
  const std::string laid_out = format_line(line, mode);
  if (laid_out.size() + 1 > format_line_room(line.size())) __builtin_trap();
  const std::string text = fuzz::c_text(line);
  auto room = std::make_unique<char[]>(format_line_room(text.size()));
  format_line(text.c_str(), room.get(), mode);
  if (format_line(std::string_view(text), mode) != room.get()) __builtin_trap();
  return 0;
}
