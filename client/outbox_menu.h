// The outbox menu: the list of queued messages, and sending, re-editing or
// trashing a range of them.
#pragma once

namespace korvan {

// The outbox menu after composing in `mode`; 1 asks for a new message.
int outbox_menu(char mode);
// Files the `sent` outbox messages from `first` on after a send (the batch
// send and the outbox menu alike): marks them 'S' and moves them to ccopy
// (keep_sent_copy on) or the trash. 1 done; 0 the marking or the move
// failed.
int file_sent_outbox_messages(int first, int sent);

}  // namespace korvan
