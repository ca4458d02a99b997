// quillan: the rule sorter of the inbox.
#include "platform/console/terminal.h"
#include "tools/quillan/rule_sorter.h"

int main() {
  // The folder registration prompt reads single keys.
  console::init_terminal();
  return korvan::quillan::run_rule_sorter();
}
