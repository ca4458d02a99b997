// brindle: the index-based sorter of the inbox.
#include "platform/console/terminal.h"
#include "tools/brindle/inbox_sorter.h"

int main() {
  // The folder registration prompt reads single keys.
  console::init_terminal();
  return korvan::brindle::run_inbox_sorter();
}
