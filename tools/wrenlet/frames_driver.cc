// Runs wrenlet under a fake clock that moves one second per wait, with its
// frames dumped into a directory, and an arrow key at a given second.
//
// Usage: wrenlet_frames DIR vga|pc98 KEY_SECOND [wrenlet options...]
// Prints the exit status of the animation.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/env.h"
#include "tools/wrenlet/wrenlet_tool.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: wrenlet_frames DIR vga|pc98 KEY_SECOND [options...]\n", stderr);
    return 2;
  }
  dos::set_env("KORVAN_GRAPHICS", std::string("dump:") + argv[1]);
  dos::set_env("KORVAN_GRAPHICS_MACHINE", argv[2]);
  // The seed is the clock at the start: the same heights every run.
  console::FakeConsole fake;
  fake.type_at(fake.clock + uint32_t(std::atoi(argv[3])), std::string("\0H", 2));
  console::set_backend(&fake);
  std::vector<char*> args = {argv[0]};
  for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
  const int status = korvan::wrenlet::run_animation_tool(int(args.size()), args.data());
  console::set_backend(nullptr);
  std::printf("%d\n", status);
  return 0;
}
