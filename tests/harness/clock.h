// The monotonic clock of the whole-program tests' waits.
#pragma once

namespace korvan::testing {

// Milliseconds on the monotonic clock.
long long now_ms();
void sleep_ms(int ms);

}  // namespace korvan::testing
