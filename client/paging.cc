/*
 * Applies a paging command to *page, keeping it within first..last, and tells the caller whether
 * the code was such a command.
 */
#include "client/paging.h"

#include "client/console_io.h"

namespace korvan {

bool turn_page(int code, int* page, int first, int last) {
  switch (code) {
    case command_code::kNextPage:
      // At the last page nothing moves, yet the code counts as handled.
      if (*page < last) ++*page;
      return true;
    case command_code::kPreviousPage:
      if (*page > first) --*page;
      return true;
    case command_code::kFirstPage:
      *page = first;
      return true;
    case command_code::kLastPage:
      *page = last;
      return true;
    default:
      return false;
  }
}

}  // namespace korvan
