// Receiving a retrieved message into a work file of its own before it joins
// the inbox, for a build whose line may break off in the middle of a
// message: the inbox is touched only by a message that arrived whole.
#pragma once

#include "client/mail_save.h"

namespace korvan {

// The sink of staged reception. Each message is received into a new
// "maildata.NNN" in the temporary directory (created exclusively, 0600,
// the next number when a name is taken), then copied into the inbox
// through the inbox's appender (all or nothing, flushed; the session makes
// it durable before its QUIT) and the work file removed.
//
// A reply that breaks off leaves the work file with what arrived and the
// inbox untouched. A work file that cannot be created is reported as
// "create." with its name (the last one tried when all 1000 are taken); a
// write to it that fails likewise, and it is removed. An inbox that cannot
// be appended to is reported as "append." with the inbox's files; the work
// file is removed (the message stays on the server).
RetrievedMessageSink& staging_file_sink();

}  // namespace korvan
