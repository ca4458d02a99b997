// The date of a separator line (and of a Date: field the client writes).
#pragma once

namespace korvan::store {

// "%3s, %2d %3s %2d %02d:%02d:%02d" of the local time (the test clock when
// one is set); out holds 24 bytes. The year is two digits in any century.
void format_current_date(char* out);

}  // namespace korvan::store
