// The menus and mail sessions that this build of the client does not have
// yet. Each does nothing visible and reports failure where it has a result,
// so no caller takes work for done that was not done.
#include "client/commands.h"

namespace korvan {

void compose_messages(char) {}
void inbox_menu() {}
void folder_menu() {}
void options_menu() {}
void watch_new_mail() {}
void verify_mailboxes() {}
void empty_trash() {}
int send_outbox_messages(int, int) { return 0; }
// No address book or signature file to index yet.
int rebuild_address_index() { return 1; }
int rebuild_signature_index() { return 1; }

}  // namespace korvan
