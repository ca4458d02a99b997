// Paging through a list that is shown a page (or an entry) at a time.
#pragma once

namespace korvan {

// Moves `*page` within [first, last] for the four paging codes: the next
// and the previous page stop at the ends, the first and the last page jump
// there. True when `code` is one of the four (`*page` may stay as it was);
// false, `*page` untouched, for any other code.
bool turn_page(int code, int* page, int first, int last);

}  // namespace korvan
