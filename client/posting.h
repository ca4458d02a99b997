// Posting drafts to the outbox, and the outbox menu.
#pragma once

namespace korvan {

// Queues the draft (with signature `signature`, 0 for none) in the outbox.
// 1 queued; 0 failed (reported; the outbox is exactly as before).
int post_draft_to_outbox(const char* draft_path, int signature);
// The outbox menu after composing in `mode`; 1 asks for a new message.
int outbox_menu(char mode);
// Files the `sent` outbox messages from `first` on after a send (the batch
// send and the outbox menu alike): marks them 'S' and moves them to ccopy
// (keep_sent_copy on) or the trash. 1 done; 0 the marking or the move
// failed.
int file_sent_outbox_messages(int first, int sent);

}  // namespace korvan
