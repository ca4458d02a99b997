#include "tools/wrenlet/wrenlet_tool.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/dos/env.h"
#include "platform/dos/path.h"
#include "tools/wrenlet/animation.h"

namespace korvan::wrenlet {

namespace {

const char kUsage[] = "wrenlet -t[running time] -m[arived mail] -c[num chicks]\n";
const char kUnknownOption[] = "Unknown option: [";
const char kUnknownOptionEnd[] = "]\n";
const char kHelpHint[] = "   [-h] option for help.\n";
const char kOptionLetters[] = "tTmMcChH";
// Longer runs of digits are read as their first nine: the value always
// fits 32 bits, and the digits after them are ignored.
constexpr size_t kMaxDigits = 9;

// The digits at the start of `text` (at most nine) as a number; 0 when
// there are none.
int32_t leading_number(std::string_view text) {
  int32_t value = 0;
  for (size_t i = 0; i < text.size() && i < kMaxDigits && std::isdigit(uint8_t(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// An environment number: an optional sign, then digits as above.
std::optional<int32_t> env_number(const char* name) {
  const std::optional<std::string> v = dos::get_env(name);
  if (!v) return std::nullopt;
  std::string_view text = *v;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const int32_t n = leading_number(text);
  return negative ? -n : n;
}

// The number after the first occurrence of the letter (either case), or
// nullopt when the argument lacks it.
std::optional<int32_t> option_value(std::string_view arg, char letter) {
  for (size_t i = 0; i < arg.size(); ++i) {
    if (std::tolower(uint8_t(arg[i])) == letter) return leading_number(arg.substr(i + 1));
  }
  return std::nullopt;
}

void put_text(std::string_view text) {
  for (char c : text) console::put_byte(uint8_t(c));
  console::flush();
}

}  // namespace

int run_animation_tool(int argc, char** argv) {
  Scene scene;
  scene.start_ms = console::now_ms();
  if (const auto t = env_number("INTERVAL")) scene.settings.running_minutes = *t;
  if (const auto m = env_number("NEWMAIL")) scene.settings.arrived = *m;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = dos::from_host(argv[i]);
    if ((arg[0] != '/' && arg[0] != '-') ||
        arg.find_first_of(kOptionLetters) == std::string::npos) {
      console::put_error(std::string(kUnknownOption) + arg + kUnknownOptionEnd + kHelpHint);
      return 1;
    }
    if (const auto t = option_value(arg, 't')) scene.settings.running_minutes = *t;
    if (const auto m = option_value(arg, 'm')) scene.settings.arrived = *m;
    if (const auto c = option_value(arg, 'c')) {
      scene.settings.chicks = uint16_t(std::min<int32_t>(*c, kMaxChicks));
    }
    if (option_value(arg, 'h')) {
      put_text(kUsage);
      return 1;
    }
  }

  init_graphics(scene);
  const int result = animation_loop(scene);
  close_graphics(scene);
  return result;
}

}  // namespace korvan::wrenlet
