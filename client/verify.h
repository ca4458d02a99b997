// Verification and repair of the mailbox store.
#pragma once

namespace korvan {

// Checks the folders (outbox, ccopy, inbox, trash, then every "mboxNNNN"
// data file) and repairs without asking: strips 0x1A bytes from a data
// file, rebuilds an index whose record count differs from the data file's
// message count (or that lists messages of an empty data file), registers
// an unlisted folder file in mbox.tbl, deletes a folder index without its
// data file and corrects the counts of mbox.tbl. msg::kMailboxesClean closes a run
// that found nothing to repair. Every rewrite goes through a work file
// renamed over the original, so neither a failure nor a crash at any step
// loses a message or an index; a later run completes the repair. A failed
// Ctrl-Z removal, or an unreadable folder drive, ends the run (reported).
void verify_mailboxes();

// Writes a new index for `folder` ("inbox", "mbox0003", ...) from its data
// file, one record per message, and renames it over the old index. 1
// replaced; 0 not: the file-error line has been shown and the old index
// stays as it was. A missing data file gives an empty index.
int rebuild_index(const char* folder);

}  // namespace korvan
