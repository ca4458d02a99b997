// tamber: moves user folders into a backup directory, one at a time, chosen
// from a paged list. Run while the client is not running.
#pragma once

namespace korvan::tamber {

// The program: 0 when the user leaves the list with Esc, 1 otherwise (no
// user folder, settings that cannot be used, a fatal error of a backup).
int run_backup_tool();

}  // namespace korvan::tamber
