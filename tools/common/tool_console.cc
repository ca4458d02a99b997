#include "tools/common/tool_console.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/dos/path.h"
#include "platform/dos/sjis.h"

namespace korvan::tools {
namespace {

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kEnter = 0x0D;

void put_crlf() {
  console::put_byte('\r');
  console::put_byte('\n');
}

char lower_ascii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c); }

bool is_allowed(const char* allowed, uint8_t key) {
  // The NUL that begins an extended key is never in the set.
  return key != 0 && allowed != nullptr && std::strchr(allowed, key) != nullptr;
}

}  // namespace

void print_message(std::string_view text, int newline) {
  for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (dos::is_sjis_lead(c)) {
      // Half a character is never written.
      if (i + 1 >= text.size() || text[i + 1] == '\0') break;
      console::put_byte(c);
      console::put_byte(static_cast<uint8_t>(text[++i]));
    } else if (c != '\r' && c != '\n') {
      console::put_byte(c);
    }
  }
  if (newline == 1) put_crlf();
}

void print_file_error(int kind, std::string_view path) {
  static constexpr const char* kWords[] = {"open.", "create.", "append."};
  const char* word = kWords[(kind >= kCantOpen && kind <= kCantAppend) ? kind : kCantOpen];
  std::string line = "File Error: Can't ";
  line += word;
  line += " < ";
  line += path;
  line += " >";
  print_message(line, 1);
}

void show_progress(int n) {
  const std::string text = "\r" + std::to_string(n);
  for (char c : text) console::put_byte(static_cast<uint8_t>(c));
}

uint8_t read_single_byte_key() {
  for (;;) {
    console::flush();
    const uint8_t key = console::read_key();
    if (key != 0 && !dos::is_sjis_lead(key)) return key;
    // The byte that follows belongs to the same key: the scan code of an
    // arrow or function key, or the second byte of a double-byte
    // character, must not pass for a letter.
    if (console::key_waiting()) console::read_key();
  }
}

void erase_column() {
  console::put_byte(kBackspace);
  console::put_byte(' ');
  console::put_byte(kBackspace);
}

char ask_choice_key(const char* allowed) {
  uint8_t held = 0;
  for (;;) {
    const uint8_t key = read_single_byte_key();
    if (key == kBackspace) {
      erase_column();
      held = 0;
    } else if (key == kEnter) {
      if (held != 0) {
        put_crlf();
        console::flush();
        return lower_ascii(held);
      }
    } else if (held == 0 && is_allowed(allowed, key)) {
      console::put_byte(key);
      held = key;
    }
  }
}

}  // namespace korvan::tools
