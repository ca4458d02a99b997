// tamber: the folder backup tool.
#include "platform/console/terminal.h"
#include "tools/tamber/backup_tool.h"

int main() {
  // The list and its prompts read single keys.
  console::init_terminal();
  return korvan::tamber::run_backup_tool();
}
