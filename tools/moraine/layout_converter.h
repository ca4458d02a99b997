// moraine: converts the older mailbox layout of the current directory (an
// inbox, and one file holding the messages of every folder, each with a
// 106-byte index) into the folder layout in its "mailbox" subdirectory.
//
// Each part (the inbox, the folders) is written whole or not at all: a
// journal in mailbox/ names every file the part creates before the first
// one is written; the files are synced, then the journal is removed. A part
// that fails removes what it wrote; a run that stopped is undone by the
// next one. The old files are only read.
#pragma once

#include <string>
#include <vector>

namespace korvan::moraine {

// The journal of a part in progress, relative to the current directory.
inline constexpr char kJournalPath[] = "mailbox/run.jnl";
inline constexpr char kOutputDir[] = "mailbox/";

// The program: the parts chosen by the options ('/' or '-' with i for the
// inbox and m for the folders; none: both). 0 when done or skipped, 1 when
// the user declined or aborted, a file failed, or a part was refused
// because mailbox/ already holds its files (the other part still runs).
int run_layout_converter(int argc, const char* const* argv);

// 1 done, skipped by the user's choice, or refused (mailbox/ holds its
// files: nothing written); 0 abort. `here`: the names in the current
// directory, where the old files are looked for.
int convert_inbox(const std::vector<std::string>& here);
int convert_mbox(const std::vector<std::string>& here);

// Waits for one key of `set`, echoes it, ends the line; the key in lower case.
char ask_key_from_set(const char* set);

// The name among `here` (the names in the current directory) that equals
// `name` ignoring case (INBOX.IDX for inbox.idx), or `name` itself when
// there is none. False, after the message, when two names differ only in
// case.
bool find_old_file(const std::vector<std::string>& here, const std::string& name,
                   std::string* found);

}  // namespace korvan::moraine
