// Dates of received mail as the folder lists show them.
#pragma once

namespace korvan {

// The short date "dd Mon hh:mm" of a Date: value; out holds 13 bytes.
void format_short_date(char* out, const char* date_value);

}  // namespace korvan
