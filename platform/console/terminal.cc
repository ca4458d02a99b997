#include "platform/console/terminal.h"

#include <unistd.h>

#include <cstdlib>

namespace console {

void init_terminal() {}
void restore_terminal() {}
void terminal_lost() {
  restore_terminal();
  _exit(1);
}
void Terminal::put_byte(uint8_t b) { (void)b; }
void Terminal::flush() {}
bool Terminal::key_waiting() { return false; }
uint8_t Terminal::read_key() { terminal_lost(); }
bool Terminal::wait_for_input(uint32_t ms) {
  (void)ms;
  return false;
}
uint32_t Terminal::now_seconds() { return 0; }
void Terminal::suspend() {}
void Terminal::resume() {}

}  // namespace console
