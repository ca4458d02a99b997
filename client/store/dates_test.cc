/*
 * Sets the test clock to chosen times and checks the exact text, its padding and its terminator.
 */
#include "client/store/dates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dos/env.h"

namespace korvan::store {
namespace {

class FormatCurrentDate : public ::testing::Test {
 protected:
  // Takes the fixed clock away, so it does not outlast the test.
  ~FormatCurrentDate() override { dos::set_local_clock_for_test({}); }
  std::string at(dos::LocalTime t) {
    dos::set_local_clock_for_test([t] { return t; });
    char out[24];
    // With no zero byte in the buffer beforehand, the one found below must come from the
    // formatter.
    std::memset(out, 'Z', sizeof out);
    format_current_date(out);
    EXPECT_NE(std::memchr(out, '\0', sizeof out), nullptr);
    return out;
  }
};

TEST_F(FormatCurrentDate, SeparatorDateOfTheLocalClock) {
  // The fields are year, month, day, weekday, hour, minute, second. Day and year are padded with
  // blanks, the time with zeros.
  EXPECT_EQ(at({2009, 1, 5, 1, 8, 3, 7}), "Mon,  5 Jan  9 08:03:07");
  EXPECT_EQ(at({2026, 12, 31, 4, 23, 59, 59}), "Thu, 31 Dec 26 23:59:59");
  EXPECT_EQ(at({1999, 7, 18, 0, 0, 0, 0}), "Sun, 18 Jul 99 00:00:00");
  EXPECT_EQ(at({2000, 2, 29, 2, 12, 0, 1}), "Tue, 29 Feb  0 12:00:01");
}

// Regression: from 2100 on the year stays two digits instead of overflowing.
TEST_F(FormatCurrentDate, YearAfter2099StaysTwoDigits) {
  EXPECT_EQ(at({2105, 3, 1, 0, 9, 30, 0}), "Sun,  1 Mar  5 09:30:00");
}

}  // namespace
}  // namespace korvan::store
