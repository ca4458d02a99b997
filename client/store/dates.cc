/*
 * Turns the local clock into date text of fixed width, with every field forced into a range that
 * its name table or its columns can hold.
 */
#include "client/store/dates.h"

#include <algorithm>
#include <cstdio>

#include "platform/dos/env.h"

namespace korvan::store {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void format_current_date(char* out) {
  dos::LocalTime t = dos::local_now();
  const char* weekday = kWeekdays[std::clamp(t.wday, 0, 6)];
  // Months count from 1, weekdays from 0.
  const char* month = kMonths[std::clamp(t.month, 1, 12) - 1];
  // Two digits of the year whatever the century, so the text always fits.
  int year = ((t.year % 100) + 100) % 100;
  std::snprintf(out, 24, "%3s, %2d %3s %2d %02d:%02d:%02d", weekday, std::clamp(t.day, 0, 99),
                month, year, std::clamp(t.hour, 0, 99), std::clamp(t.minute, 0, 99),
                std::clamp(t.second, 0, 99));
}

}  // namespace korvan::store
