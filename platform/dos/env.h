// Environment and clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dos {

// The variable's value converted to the internal encoding, or nullopt.
std::optional<std::string> get_env(const std::string& name);
// Sets a variable for this process and its later children (value in the
// internal encoding). False on failure.
bool set_env(const std::string& name, const std::string& value);

struct LocalTime {
  int year = 0;   // e.g. 2026
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int wday = 0;   // 0 = Sunday
  int hour = 0, minute = 0, second = 0;
  int utc_offset_minutes = 0;  // east of UTC
  int64_t epoch_seconds = 0;   // seconds since 1970 (UTC)
};
// The local date and time (honours TZ), or the test clock when one is set.
LocalTime local_now();
// Replaces the clock for tests; an empty function restores the system clock.
void set_local_clock_for_test(std::function<LocalTime()> clock);

// This process's id.
int process_id();

// Whole seconds of a monotonic clock.
uint32_t monotonic_seconds();
// Milliseconds of the same clock.
uint64_t monotonic_ms();

}  // namespace dos
