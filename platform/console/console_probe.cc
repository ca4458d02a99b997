// A small program for the terminal tests: starts the console, reports the
// terminal mode it finds and echoes every key as its hex value.
//   q  exits 0      s  suspends and resumes, reporting the mode in between
//   k  prints Shift_JIS text (kanji, an ambiguous-width mark, an unmapped pair)
//      byte by byte; K prints the same text in one run
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console/terminal.h"

namespace {

void put(const std::string& text) {
  for (char c : text) console::put_byte(uint8_t(c));
}

std::string mode() {
  struct termios t;
  if (tcgetattr(0, &t) != 0) return "notty";
  char buf[80];
  std::snprintf(buf, sizeof buf, "icanon=%d echo=%d isig=%d opost=%d", (t.c_lflag & ICANON) != 0,
                (t.c_lflag & ECHO) != 0, (t.c_lflag & ISIG) != 0, (t.c_oflag & OPOST) != 0);
  return buf;
}

}  // namespace

int main() {
  console::init_terminal();
  put("ready " + mode() + "\r\n");
  for (;;) {
    uint8_t k = console::read_key();
    if (k == 'q') {
      put("bye\r\n");
      return 0;
    }
    if (k == 's') {
      console::backend().suspend();
      put("suspended " + mode() + "\r\n");
      console::flush();
      console::backend().resume();
      put("resumed " + mode() + "\r\n");
      continue;
    }
    if (k == 'k' || k == 'K') {
      const std::string text = "text \x8a\xbf\x81\x9b\x85\x40 end\r\n";
      if (k == 'k') {
        put(text);
      } else {
        console::put_bytes(text);
      }
      continue;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "key %02x\r\n", k);
    put(buf);
  }
}
