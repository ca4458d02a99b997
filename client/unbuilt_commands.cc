// The menus and mail sessions that this build of the client does not have
// yet. Each does nothing visible and reports failure where it has a result,
// so no caller takes work for done that was not done.
#include "client/commands.h"

namespace korvan {

void options_menu() {}
void watch_new_mail() {}
void verify_mailboxes() {}
int send_outbox_messages(int, int) { return 0; }

}  // namespace korvan
