/*
 * Runs a table of Date: values through format_short_date and compares the exact text, from full
 * dates with a weekday to tabs, January cut to three letters and values with too few words.
 */
#include "client/dates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/test_support.h"

namespace korvan {
namespace {

TEST(FormatShortDate, DayMonthAndTime) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"Mon, 5 Jan 2009 08:03:07 +0900", " 5 Jan 08:03"},
      {"5 Jan 2009 08:03:07 +0900", " 5 Jan 08:03"},
      {"  Tue, 15 Dec 1998 23:45 -0500", "15 Dec 23:45"},
      {"Mon,  5 Jan  9 08:03:07", " 5 Jan 08:03"},  // a separator's own date
      {"5\tJan\t2009\t08:03:07", " 5 Jan 08:03"},
      {"05 January 2009 8:03:07", "05 Jan 8:03:"},
      {"Mon, 5", "Mon, 5"},  // only two words
      {"5 Jan 2009", "5 Jan 2009"},
      {"sometime next week maybe", "sometime nex"},
      {"  next\r\n week", "next week"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[13];
    // The 'Z' fill leaves no chance NUL, so the comparison also proves that the function ends its
    // text.
    std::memset(out, 'Z', sizeof out);
    format_short_date(out, c.value);
    EXPECT_STREQ(out, c.want) << c.value;
  }
}

}  // namespace
}  // namespace korvan
