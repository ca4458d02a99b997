// moraine: the older-layout converter.
#include "platform/console/terminal.h"
#include "tools/moraine/layout_converter.h"

int main(int argc, char** argv) {
  // Its questions read single keys.
  console::init_terminal();
  return korvan::moraine::run_layout_converter(argc, argv);
}
