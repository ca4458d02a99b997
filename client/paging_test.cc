/*
 * Checks turn_page on a range of three pages and on a range of one, comparing both the returned
 * flag and the page it leaves behind.
 */
#include "client/paging.h"

#include <gtest/gtest.h>

#include "client/console_io.h"

namespace korvan {
namespace {

TEST(TurnPage, MovesWithinTheRangeAndStopsAtItsEnds) {
  struct Case {
    int code;
    int from;
    bool taken;
    int to;
  };
  // Pages 1..3.
  const Case cases[] = {
      {command_code::kNextPage, 1, true, 2},     {command_code::kNextPage, 3, true, 3},
      {command_code::kPreviousPage, 2, true, 1}, {command_code::kPreviousPage, 1, true, 1},
      {command_code::kFirstPage, 3, true, 1},    {command_code::kLastPage, 1, true, 3},
      {command_code::kEmptyEnter, 2, false, 2},  {command_code::kEsc, 2, false, 2},
      {command_code::kTab, 2, false, 2},         {2, 1, false, 1},
  };
  // Each row runs on its own copy of the start page, so no row depends on the one before it.
  for (const Case& c : cases) {
    int page = c.from;
    EXPECT_EQ(turn_page(c.code, &page, 1, 3), c.taken) << c.code << " from " << c.from;
    EXPECT_EQ(page, c.to) << c.code << " from " << c.from;
  }
}

// True says that the code was a paging code, not that the page moved.
TEST(TurnPage, ASinglePageStaysPut) {
  for (int code : {command_code::kNextPage, command_code::kPreviousPage, command_code::kFirstPage,
                   command_code::kLastPage}) {
    int page = 0;
    EXPECT_TRUE(turn_page(code, &page, 0, 0));
    EXPECT_EQ(page, 0) << code;
  }
}

}  // namespace
}  // namespace korvan
