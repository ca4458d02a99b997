#include "client/utility_menu.h"

#include <strings.h>

#include <cstdint>
#include <string>

#include "client/child_programs.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/text_fields.h"
#include "platform/dos/file.h"

namespace korvan {
namespace {

constexpr int kUtilityCommandMax = 128;
constexpr size_t kMaxUtilityKeys = 20;

enum class UtilitySection { kNone, kDisplay, kKeys };

// One whole line without its line end; false at the end of the file. A
// long line is not split: a tail piece taken as a line of its own would
// make its first byte a key and its text after a ':' a command.
bool read_utility_line(dos::File& file, std::string* line) {
  if (!dos::read_whole_line(file, line)) return false;
  if (line->back() == '\n') line->pop_back();
  // A CR left before the LF (a file written with CR CR LF) is part of the
  // line end, never a key or a command byte.
  while (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Calls `on_line(section, line)` for every line that is neither a comment
// nor a section line. False when the file cannot be opened.
template <typename F>
bool walk_utility_file(const std::string& path, F on_line) {
  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  if (!file.ok()) return false;
  UtilitySection section = UtilitySection::kNone;
  std::string line;
  while (read_utility_line(file, &line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (strcasecmp(line.c_str(), "*display") == 0 && line.size() == 8) {
      section = UtilitySection::kDisplay;
    } else if (strcasecmp(line.c_str(), "*keys") == 0 && line.size() == 5) {
      section = UtilitySection::kKeys;
    } else if (!on_line(section, line)) {
      break;
    }
  }
  return true;
}

bool is_utility_key(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u != 0 && u < 0x80;
}

}  // namespace

int show_utility_display(const std::string& path) {
  return walk_utility_file(path,
                           [](UtilitySection section, const std::string& line) {
                             if (section == UtilitySection::kDisplay) put_text(line, 1);
                             return true;
                           })
             ? 1
             : 0;
}

int collect_utility_keys(std::string* keys, const std::string& path) {
  keys->clear();
  size_t count = 0;
  const bool opened = walk_utility_file(path, [&](UtilitySection section, const std::string& line) {
    if (section == UtilitySection::kKeys && is_utility_key(line[0])) {
      *keys += line[0];
      ++count;
    }
    return count < kMaxUtilityKeys;
  });
  if (!opened) {
    keys->clear();
    return -1;
  }
  *keys += char(kEscKey);
  if (g_voice_mode) *keys += '?';
  return int(count);
}

std::string find_utility_command(char key, const std::string& path) {
  std::string command;
  walk_utility_file(path, [&](UtilitySection section, const std::string& line) {
    if (section != UtilitySection::kKeys || line[0] != key) return true;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return true;
    char cleaned[kUtilityCommandMax + 1];
    copy_field_text(cleaned, line.c_str() + colon + 1, kUtilityCommandMax);
    command = cleaned;
    return false;
  });
  return command;
}

void utility_menu() {
  const std::string path = make_rc_path(kUtilityName);
  for (;;) {
    put_message(msg::kUserMenuTitle, 1);
    if (!g_voice_mode && !show_utility_display(path)) return;
    std::string keys;
    if (collect_utility_keys(&keys, path) <= 0) return;
    put_message(msg::kKeyPrompt, 0);
    const uint8_t key = wait_for_key(keys.c_str());
    if (key == kEscKey) return;
    if (key == '?') {
      show_utility_display(path);
      continue;
    }
    // A key without a command runs nothing: the runner refuses the empty
    // line and says so.
    run_command_line(find_utility_command(char(key), path).c_str());
    put_crlf();
  }
}

}  // namespace korvan
