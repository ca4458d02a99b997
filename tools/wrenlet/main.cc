// wrenlet: the new-mail animation the client's watch loop runs.
#include "tools/wrenlet/wrenlet_tool.h"

int main(int argc, char** argv) { return korvan::wrenlet::run_animation_tool(argc, argv); }
