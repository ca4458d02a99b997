// The menus and mail sessions that this build of the client does not have
// yet. Each does nothing visible and reports failure where it has a result,
// so no caller takes work for done that was not done.
#include "client/commands.h"

namespace korvan {


}  // namespace korvan
