/*
 * Reads and sets environment variables, converting between the internal and the host encoding, and
 * supplies wall-clock time, monotonic time and the process id. local_now() prefers the test clock;
 * without one it refreshes the time zone if TZ changed, then reads the system time. One mutex
 * guards both the test clock and the remembered TZ.
 */
#include "platform/dos/env.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dos/path.h"

namespace dos {
namespace {

std::mutex g_clock_mutex;
std::function<LocalTime()> g_test_clock;

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(to_host(name).c_str());
  if (value == nullptr) return std::nullopt;
  return from_host(value);
}

bool set_env(const std::string& name, const std::string& value) {
  return ::setenv(to_host(name).c_str(), to_host(value).c_str(), 1) == 0;
}

LocalTime local_now() {
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    // The test clock runs with the mutex held, so it must not call local_now() or
    // set_local_clock_for_test() itself.
    if (g_test_clock) return g_test_clock();
  }
  // localtime_r alone may keep a TZ read earlier; tzset() takes a changed
  // one. It is called only when TZ changed: without TZ it reads the zone
  // file again each time.
  {
    static bool zone_set = false;
    static std::string last_tz;
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    const char* tz = ::getenv("TZ");
    // The marker stands for an unset TZ, so going from unset to empty still counts as a change.
    const std::string_view now_tz = tz != nullptr ? tz : "\x01unset";
    if (!zone_set || now_tz != last_tz) {
      ::tzset();
      last_tz = now_tz;
      zone_set = true;
    }
  }
  const time_t now = ::time(nullptr);
  struct tm tm {};
  LocalTime t;
  // A failed conversion returns the zeroed defaults, epoch_seconds included.
  if (::localtime_r(&now, &tm) == nullptr) return t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.wday = tm.tm_wday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  // tm_gmtoff counts seconds east of UTC: 32400 gives 540 minutes.
  t.utc_offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
  t.epoch_seconds = static_cast<int64_t>(now);
  return t;
}

void set_local_clock_for_test(std::function<LocalTime()> clock) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_test_clock = std::move(clock);
}

int process_id() { return static_cast<int>(::getpid()); }

uint32_t monotonic_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec);
}

uint64_t monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // 12 s and 345678901 ns give 12345; the fraction of a millisecond is dropped.
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

}  // namespace dos
