// Watching for new mail.
#pragma once

#include <cstdint>

namespace korvan {

// Runs the new-mail program (or shows the time and the count so far), waits
// out the interval and checks mail, round after round, until a key, a
// non-zero status of the program (or a program that cannot be started) or a
// failed check ends it; then shows the count of messages received.
void watch_new_mail();
// 1 when `interval` seconds have passed since `start`; 0 when a key ended
// the wait (the key is read and dropped). Blocks, never spins.
int wait_interval(uint32_t start, uint32_t interval);

}  // namespace korvan
