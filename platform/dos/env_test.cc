/*
 * Checks the environment and clock functions against the C library's own getenv(), setenv() and
 * clock_gettime(). The tests change process-wide state, and clear or restore it at their end for
 * whatever runs next.
 */
#include "platform/dos/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace dos {
namespace {

TEST(EnvTest, ValuesAreConvertedBothWays) {
  const std::string sjis = "C:\\\x93\xfa\x96\x7b";
  const std::string utf8 = "C:\\\xe6\x97\xa5\xe6\x9c\xac";
  ASSERT_TRUE(set_env("KORVAN_ENV_TEST", sjis));
  const char* raw = getenv("KORVAN_ENV_TEST");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::string(raw), utf8);
  EXPECT_EQ(get_env("KORVAN_ENV_TEST"), sjis);
  setenv("KORVAN_ENV_TEST", "", 1);
  EXPECT_EQ(get_env("KORVAN_ENV_TEST"), "");  // set but empty is not missing
  unsetenv("KORVAN_ENV_TEST");
  EXPECT_EQ(get_env("KORVAN_ENV_TEST"), std::nullopt);
  // setenv() refuses a name that contains '='.
  EXPECT_FALSE(set_env("BAD=NAME", "x"));
}

TEST(EnvTest, LocalNowHonoursTzAndTheTestClock) {
  const char* old_tz = getenv("TZ");
  // Copied, because the setenv() calls below may invalidate the pointer.
  const std::string saved = old_tz ? old_tz : "";
  LocalTime utc, tokyo;
  // The second may change between the two readings; a retry aims for a pair from the same one, so
  // that only the zone separates the hours.
  for (int tries = 0; tries < 5; ++tries) {
    setenv("TZ", "UTC0", 1);
    utc = local_now();
    setenv("TZ", "JST-9", 1);
    tokyo = local_now();
    if (utc.second == tokyo.second && utc.minute == tokyo.minute) break;
  }
  old_tz ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
  tzset();
  // The remainder covers Tokyo being a day ahead: 20 h UTC gives 5 h.
  EXPECT_EQ((utc.hour + 9) % 24, tokyo.hour);
  EXPECT_GE(utc.year, 2024);
  EXPECT_TRUE(utc.month >= 1 && utc.month <= 12);
  EXPECT_TRUE(utc.wday >= 0 && utc.wday <= 6);

  // The fourth value is the weekday, 6 for Saturday.
  set_local_clock_for_test([] { return LocalTime{2026, 2, 28, 6, 23, 59, 58}; });
  const LocalTime t = local_now();
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.day, 28);
  EXPECT_EQ(t.second, 58);
  set_local_clock_for_test(nullptr);
  EXPECT_GE(local_now().year, 2024);
}

TEST(EnvTest, MonotonicSecondsFollowTheMonotonicClock) {
  timespec ts{};
  ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &ts), 0);
  const uint32_t s = monotonic_seconds();
  EXPECT_GE(s, static_cast<uint32_t>(ts.tv_sec));
  // The clock may tick between the two reads, hence one second of slack.
  EXPECT_LE(s, static_cast<uint32_t>(ts.tv_sec) + 1);
}

}  // namespace
}  // namespace dos
