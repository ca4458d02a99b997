// The address chooser: the pages of reserved.db from which the user picks
// the entries of a To: line, and its search by text.
#pragma once

#include "client/console_io.h"
#include "platform/dos/file.h"

namespace korvan {

// Entries chosen for the current To: line; {10027, 10027} for ESC, an
// empty book or an index that cannot be opened.
Selection select_address_entries(int choices_made);
// The search of the chooser over the open index: one entry (with the
// more-flag when the user answered '/'), or {10027, 10027} for ESC.
Selection search_address_entry(dos::File& index);
// Shows every index record in the viewer through a private temporary file.
// 0, or 10027 when the file cannot be written (reported).
int show_address_list_file(dos::File& index);

}  // namespace korvan
