/*
 * Reads a clock that setting the system time does not move, and sleeps in milliseconds.
 */
#include "tests/harness/clock.h"

#include <time.h>

namespace korvan::testing {

long long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

}  // namespace korvan::testing
