// Covers: transport/modem/dial_script.cc
// A dial script from rs232c.rc run over a scripted line that hands out the
// input's bytes as the modem's answers. Input: a flags byte, the section
// name up to '\n', the file up to '\x01', then what the line receives.
// Flags: bit 0 the carrier on, bit 1 the program of extern not started,
// bit 2 the port refused when it is opened again, bit 3 DTR/DSR flow with
// DSR off, bits 4 and 5 a send queue that refuses every third byte or
// empties slowly. After the run:
// - the result is 0 or 1;
// - the trace changed only when the file has a "debug" line, extern's
//   program ran only when it has an "extern" line, bytes went out only
//   when it has a modem, onhook or talk line;
// - a command line given to the runner fits the 128-byte argument;
// - the port is open unless it was refused after an extern, and then the
//   script failed.
// Options: -max_len=4096
#include "transport/modem/dial_script.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/serial/line_wait.h"
#include "transport/modem/fake_serial_line.h"
#include "transport/modem/modem_transport.h"
#include "transport/modem/serial_settings.h"

namespace {

int runs = 0;
bool start_fails = false;
size_t longest_command = 0;

int fake_runner(const char* command_line) {
  ++runs;
  longest_command = std::max(longest_command, std::strlen(command_line));
  return start_fails ? -1 : 0;
}

// The lines the interpreter reads from `file`: text mode (CR LF as LF, the
// end at Ctrl-Z), in pieces of at most 127 bytes.
std::vector<std::string> pieces(std::string_view file) {
  std::string text;
  for (size_t i = 0; i < file.size() && file[i] != '\x1a'; ++i) {
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    text += file[i];
  }
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t n = std::min(text.find('\n', at), text.size() - 1) - at + 1;
    n = std::min<size_t>(n, 127);
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

// True when a line begins with `keyword`, in any case.
bool has_line(const std::vector<std::string>& lines, std::string_view keyword) {
  for (const std::string& line : lines) {
    if (strncasecmp(line.c_str(), keyword.data(), keyword.size()) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  static serial::FakeClock clock;
  home.restore_globals();
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const std::string section(in.part('\n').substr(0, kSerialTextLimit));
  const std::string_view file = in.part('\x01');
  home.write("rc/rs232c.rc", file);

  FakeLine line;
  line.peer_sends(std::string(in.rest()));
  line.carrier = flags & 1;
  line.refuse_every = flags & 16 ? 3 : 0;
  line.pending = flags & 32 ? 5 : 0;
  set_default_serial_settings(serial_settings);
  serial_settings.driver_type = kDriverFbios;
  if (flags & 8) {
    serial_settings.flow_control = 2;
    line.dsr = false;
  }
  use_fake_line(&line);
  modem_testing::reset();
  modem_testing::set_driver(fill_fake_driver);
  modem_testing::set_idle(fake_line_idle);
  dial_script_testing::set_runner(fake_runner);
  serial::set_clock(&clock);
  runs = 0;
  longest_command = 0;
  start_fails = flags & 2;
  if (open_serial_port() != 1) __builtin_trap();
  line.refuse_open = flags & 4;
  const bool trace = (flags & 64) != 0;
  modem_link().debug_trace = trace;

  const int result = run_dial_script(section.c_str());

  if (result != 0 && result != 1) __builtin_trap();
  const std::vector<std::string> read = pieces(file);
  if (modem_link().debug_trace != trace && !has_line(read, "debug")) __builtin_trap();
  if (runs > 0 && !has_line(read, "extern")) __builtin_trap();
  if (!line.tx.empty() && !has_line(read, "modem") && !has_line(read, "onhook") &&
      !has_line(read, "talk")) {
    __builtin_trap();
  }
  if (longest_command > 128) __builtin_trap();
  if (!line.open && (runs == 0 || !line.refuse_open || result != 0)) __builtin_trap();

  modem_testing::reset();
  use_fake_line(nullptr);
  return 0;
}
