// Reading string.rc into the message table.
#pragma once

#include "client/message_table.h"

namespace korvan {

// Reads string.rc into the live table. 1 loaded; 0 failed (reported).
int load_message_table();

// header_marker_fault of `table` as a test: true when usable; otherwise,
// with `report`, says what is wrong with it.
bool header_marker_usable(const MessageTable& table, bool report);

}  // namespace korvan
