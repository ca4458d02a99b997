// Posting drafts to the outbox.
#pragma once

namespace korvan {

// Queues the draft (with signature `signature`, 0 for none) in the outbox.
// 1 queued; 0 failed (reported; the outbox is exactly as before).
int post_draft_to_outbox(const char* draft_path, int signature);
// Queues messages first..last of `folder` again, up to the first that fails
// (reported): the number queued.
int requeue_messages(const char* folder, int first, int last);

}  // namespace korvan
