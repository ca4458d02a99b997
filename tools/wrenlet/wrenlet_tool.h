// The wrenlet program: options, environment and exit status around the
// animation.
#pragma once

namespace korvan::wrenlet {

// Reads INTERVAL and NEWMAIL, then the options (-t<minutes> -m<messages>
// -c<chicks> -h, '/' or '-' first, several letters in one argument), runs
// the animation and returns the exit status: 0 when the running time is
// over; 1 on a key, after the usage line (standard output), an unknown
// option (standard error, before the screen changes) or a graphics error.
int run_animation_tool(int argc, char** argv);

}  // namespace korvan::wrenlet
