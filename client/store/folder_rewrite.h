// Rewriting folders without losing a message.
//
// A move copies the kept part of the source folder into work files beside
// it and appends the moved part to the target, checking every write; only
// when both are on disk does it rename the work files over the source data
// and index files. Before that point the source is never written, and a
// failure truncates the target back to its size before the move. A crash
// leaves every message in the source or the target (at worst a copy in
// both). The one window in which a folder's index and data disagree lies
// between the two renames (and, after a system crash, until the index's
// rename, which is not synced on its own, reached the disk);
// finish_interrupted_move() closes it from the work index left behind.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/file.h"

namespace korvan::store {

struct FolderPaths {
  std::string data;
  std::string index;
};

// The work files of a rewrite, beside the data file. Neither name looks
// like a folder file ("mbox" and four digits) or a folder index.
std::string data_work_path(const std::string& data_path);   // "<data>.tmp"
std::string index_work_path(const std::string& data_path);  // "<data>.idx.tmp"

// What went wrong, as the file-error report names it.
enum class Failure { kNone, kOpen, kCreate, kAppend };

struct Outcome {
  Failure failure = Failure::kNone;
  std::string path;           // the file to name in the report
  bool ctrl_z = false;        // refused: a 0x1A hides text of the data file
  bool no_work_name = false;  // every "tmp_mbox.NNN" of the staging drive exists
  bool ok() const { return failure == Failure::kNone; }
};

struct MovePlan {
  FolderPaths source;
  FolderPaths target;
  int first = 1;  // message numbers, 1-based, first <= last
  int last = 1;
  // Empty: the work files are written beside the source. Otherwise the
  // kept part is first written to "<staging_dir>/tmp_mbox.NNN" files, which
  // are copied beside the source at the commit.
  std::string staging_dir;
};

// Moves messages first..last (fewer when the folder ends first) from the
// source to the end of the target, records included, whole. The source
// lines before its first separator stay. A data file whose text stops at a
// 0x1A with bytes after it is refused: the rewrite would drop them.
Outcome move_range(const MovePlan& plan);

enum class Recovery {
  kClean,      // no work files: nothing to do
  kFinished,   // the data file had been replaced and the index now is too
  kDiscarded,  // the work files of a move that never committed were removed
  kLeftover,   // work files that do not fit the folder stay for the user
  kFailed,     // the work files could not be put in place or removed
};
// Completes a move that stopped between replacing the data file and its
// index: when only the work index remains and it holds one record for each
// message of the data file, it becomes the index. Both work files of a move
// that stopped before it replaced the data file are removed.
Recovery finish_interrupted_move(const FolderPaths& folder);

// Streams a data file opened in binary mode, writing messages first..last
// to `moved` and everything else to `kept`, byte for byte. A CR LF goes
// before the moved part when `moved_after_text` (the target ends inside a
// line) and after it when its last line has no line end, so that a
// separator always begins a line of the target.
enum class SplitResult { kOk, kReadFailed, kKeptWriteFailed, kMovedWriteFailed, kTextAfterCtrlZ };
struct SplitCounts {
  int messages = 0;  // separators read
  uint64_t moved_bytes = 0;
};
SplitResult split_data(dos::File& in, int first, int last, dos::File& kept, dos::File& moved,
                       bool moved_after_text, SplitCounts* counts);
// The same over an index file: records first..last to `moved`, the others
// to `kept`; a short record at the end is dropped from both.
SplitResult split_index(dos::File& in, int first, int last, dos::File& kept, dos::File& moved);

// Separator lines of a data file, as every reader counts them. -1 when it
// cannot be read; a missing file has 0.
int count_messages(const std::string& data_path);

// Writes `count` (saturated at 65535) into the FolderRecord of mbox.tbl
// whose name equals `name` ignoring case. kNotFound: no table or no such
// record (the table stays as it was); kFailed: a read or write failed.
dos::Status update_folder_count(const std::string& table_path, const std::string& name,
                                uint64_t count);

// Copies `in` to `out` leaving out every 0x1A byte. kOk, or which side failed.
enum class CopyResult { kOk, kReadFailed, kWriteFailed };
CopyResult copy_without_ctrl_z(dos::File& in, dos::File& out);
// True when the file holds a 0x1A byte (false also when it cannot be read).
bool contains_ctrl_z(const std::string& path);

}  // namespace korvan::store
