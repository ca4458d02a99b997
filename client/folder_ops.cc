/*
 * Moves, extracts and re-marks ranges of stored messages, and strips 0x1A bytes from text files. A
 * folder name becomes a pair of data and index paths, and an interrupted move is finished before
 * those files are measured or read. Messages are numbered from 1 and the index has one fixed-size
 * record for each, so message n starts at (n - 1) record sizes. The public operations return 1 or
 * 0; extraction and stripping test for free space before they write, and a move short of space
 * asks for another drive, whose letter is remembered for the run.
 */
#include "client/folder_ops.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/store/folder_reader.h"
#include "client/store/folder_rewrite.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

// Messages of this operation set.

constexpr int kDriveTextMax = 2;
// The drive typed for the other-drive mode, offered again for the rest of
// the run.
char g_other_drive[kDriveTextMax + 1] = "";

// Only builds the names. Callers that go on to use the files finish a pending move themselves or
// go through ready_folder_paths.
store::FolderPaths folder_paths(const char* folder) {
  const std::string name = store::folder_file_name(folder);
  return {make_mailbox_path(name), make_mailbox_path(name + ".idx")};
}

bool is_user_folder(const char* name) { return strncasecmp(name, "mbox", 4) == 0; }

// A move left half done by a crash is finished before the folder is used.
void finish_interrupted(const store::FolderPaths& folder) {
  store::finish_interrupted_move(folder);
}

void report(const store::Outcome& outcome) {
  switch (outcome.failure) {
    case store::Failure::kNone:
      return;
    case store::Failure::kOpen:
      report_file_error(kFileOpen, outcome.path);
      return;
    case store::Failure::kCreate:
      report_file_error(kFileCreate, outcome.path);
      return;
    case store::Failure::kAppend:
      report_file_error(kFileAppend, outcome.path);
      return;
  }
}

// Asks for a drive with more than `need` bytes free. The drive's directory
// for the work files, or "" when the user gave up with ESC.
std::string ask_other_drive(uint32_t need) {
  // Loops until a drive has enough room and resolves to a directory, or ESC is pressed. The answer
  // is edited in place in g_other_drive, which is how the last drive comes to be offered again.
  for (;;) {
    put_message(msg::kDiskSpaceShort, 1);
    // The figure is in thousands and rounded up past the need: 2500 bytes show as 3, and 3000 as
    // 4, in line with the test below, which wants more than `need`.
    put_message_format(msg::kDriveWithSpacePrompt, 0, {static_cast<long long>(need / 1000 + 1)});
    const int r = input_line(g_other_drive, kDriveTextMax, kInputEdit);
    if (r == command_code::kEsc) {
      put_crlf();
      return "";
    }
    // Results of 1 or 2 are taken as typed text; anything else asks again.
    if (r <= 0 || r > kDriveTextMax) continue;
    // The first character names the drive.
    g_other_drive[1] = ':';
    // "d" and "dx" both become "d:", which fills the three-byte buffer exactly.
    g_other_drive[2] = '\0';
    if (drive_free_bytes(g_other_drive) <= need) continue;
    const dos::HostPath root = dos::resolve_drive(g_other_drive);
    if (root.status == dos::Status::kOk) return root.path;
  }
}

// Takes the count from the size of the index, so it must run after the move has put the index in
// its final state. Folders whose names do not begin with "mbox" are skipped.
void update_count(const char* folder) {
  if (!is_user_folder(folder)) return;
  const std::string index = folder_paths(folder).index;
  // A table that cannot be updated keeps the old count; verification
  // repairs it.
  store::update_folder_count(make_mailbox_path(store::kFolderTable), folder,
                             dos::file_size64(index) / store::kIndexRecordSize);
}

// Prefix test ignoring the case of ASCII letters; the second byte of a
// double-byte character is compared as it stands.
bool starts_with_text_ignoring_case(const char* line, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    const auto p = static_cast<unsigned char>(prefix[i]);
    const auto l = static_cast<unsigned char>(line[i]);
    if (l == '\0') return false;
    // The second byte of a Shift JIS character can have the value of an ASCII letter. Folding it
    // would make 0x83 0x41 equal to 0x83 0x61, which are different characters, so both bytes are
    // compared exactly. The test for a missing second byte keeps the index from stepping past the
    // end of the prefix.
    if (dos::is_sjis_lead(p)) {
      if (l != p || prefix[i + 1] == '\0' || line[i + 1] != prefix[i + 1]) return false;
      ++i;
      continue;
    }
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (fold(l) != fold(p)) return false;
  }
  return true;
}

// Undoes an append to an output file: back to its size before, or gone
// when it did not exist.
void roll_back_output(const std::string& path, bool existed, uint64_t size) {
  if (existed) {
    dos::truncate_file(path, size);
  } else {
    dos::remove_file(path);
  }
}

}  // namespace

int move_messages(const char* source, int first, int last, const char* target) {
  if (strcasecmp(source, target) == 0) {
    put_message(msg::kSameFolder, 1);
    return 0;
  }
  if (strcasecmp(target, store::kCcopy) == 0 && strcasecmp(source, store::kOutbox) != 0) {
    put_message(msg::kCcopyOnlyFromOutbox, 1);
    return 0;
  }
  // A 0 here means either that the user declined or that the index could not be opened; both
  // cancel the move before any file is changed.
  if (option2(kConfirmTrashUnread) && strcasecmp(target, store::kTrash) == 0 &&
      check_unread_before_trash(source, first, last) == 0) {
    return 0;
  }

  store::MovePlan plan;
  plan.source = folder_paths(source);
  plan.target = folder_paths(target);
  plan.first = first;
  plan.last = last;
  // Both folders are settled before the sizes are taken, because finishing a move can change them.
  finish_interrupted(plan.source);
  finish_interrupted(plan.target);

  // The room asked for is that of the source's data and index together. The sum is capped at the
  // 32-bit maximum, so a huge folder cannot wrap round to a small need.
  const uint32_t need =
      dos::saturate32(dos::file_size64(plan.source.data) + dos::file_size64(plan.source.index));
  if (drive_free_bytes(plan.source.data) < need) {
    // staging_dir stays empty when the source's drive has room; an empty answer from the prompt
    // means the user gave up.
    plan.staging_dir = ask_other_drive(need);
    if (plan.staging_dir.empty()) return 0;
  }

  const store::Outcome outcome = store::move_range(plan);
  if (!outcome.ok()) {
    report(outcome);
    return 0;
  }
  update_count(source);
  update_count(target);
  return 1;
}

int check_unread_before_trash(const char* folder, int first, int last) {
  const store::FolderPaths paths = ready_folder_paths(folder);
  dos::File index = dos::File::open_read(paths.index, dos::Mode::kBinary);
  if (!index.ok()) {
    report_file_error(kFileOpen, paths.index);
    return 0;
  }
  bool unread = false;
  // A start below 1 reads no record, so the range counts as having no unread mail and the answer
  // is 1.
  if (first >= 1 && index.seek(uint64_t(first - 1) * store::kIndexRecordSize)) {
    uint8_t record[store::kIndexRecordSize];
    // Stops at the first unread record, or where the index ends if the range reaches beyond it.
    for (int i = first; i <= last && !unread; ++i) {
      if (index.read(record, sizeof record) != sizeof record) break;
      unread = record[0] == store::status::kUnread;
    }
  }
  // Closed before the question, so the index is not held open while waiting for a key.
  index.close();
  if (!unread) return 1;
  put_crlf();
  put_message(msg::kUnreadInRange, 1);
  put_message(msg::kTrashQuestion, 0);
  return wait_for_key("yn") == 'y' ? 1 : 0;
}

store::FolderPaths ready_folder_paths(const char* folder) {
  store::FolderPaths paths = folder_paths(folder);
  finish_interrupted(paths);
  return paths;
}

int extract_messages(const char* folder, int first, int last, const std::string& output_path,
                     int hide) {
  return extract_messages(ready_folder_paths(folder), first, last, output_path, hide);
}

// Works in three stages: add up the message sizes from the index, note the state of the output
// file, then copy pieces from the data file. Once the output is open, any failure goes through
// roll_back_output.
int extract_messages(const store::FolderPaths& paths, int first, int last,
                     const std::string& output_path, int hide) {
  uint64_t need = 0;
  {
    dos::File index = dos::File::open_read(paths.index, dos::Mode::kBinary);
    if (!index.ok()) {
      report_file_error(kFileOpen, paths.index);
      return 0;
    }
    if (first >= 1 && index.seek(uint64_t(first - 1) * store::kIndexRecordSize)) {
      uint8_t record[store::kIndexRecordSize];
      for (int i = first; i <= last; ++i) {
        if (index.read(record, sizeof record) != sizeof record) break;
        // Whole message sizes are added; header lines that `hide` will leave out are not deducted.
        need += store::decode_index_record(record).size;
      }
    }
    index.close();
  }
  if (drive_free_bytes(output_path) < dos::saturate32(need)) {
    put_message(msg::kDiskSpaceShort, 1);
    put_crlf();
    return 0;
  }

  store::FolderReader reader;
  if (reader.open(paths.data) != dos::Status::kOk) {
    report_file_error(kFileOpen, paths.data);
    return 0;
  }
  // Looked up before the append opens the file, because opening creates a missing file and
  // rollback must know whether to truncate or remove it.
  const dos::FileInfo before = dos::file_info(output_path);
  const bool existed = before.status == dos::Status::kOk;
  dos::File out = dos::File::open_append(output_path, dos::Mode::kText, 0600);
  if (!out.ok()) {
    report_file_error(kFileAppend, output_path);
    return 0;
  }
  const uint64_t size_before = out.tell();

  const char* marker = message(msg::kHeaderEndMarker);
  const size_t marker_length = std::strlen(marker);
  // The number of separators seen, which is the number of the current message. For messages 2 to
  // 3, copying begins after the second separator and stops at the fourth. Separators themselves
  // are not written.
  int j = 0;
  bool in_range = false, in_header = false, hidden = false, done = false;
  bool wrote = true;
  while (wrote && reader.next()) {
    const char* line = reader.piece();
    if (reader.is_separator()) {
      ++j;
      if (j == first) in_range = true;
      if (j == last + 1) {
        done = true;
        break;
      }
      if (in_range) in_header = true;
      hidden = false;
      continue;
    }
    // The rest of an over-long line shares the decision of its first piece.
    if (in_header && reader.begins_line()) {
      // A line starting with a space or tab continues the field above, so it keeps that field's
      // decision and a folded header is hidden or kept whole.
      if (hide && line[0] != ' ' && line[0] != '\t') hidden = is_filtered_header(line) != 0;
      // The header ends at a blank line or at the marker text. An empty marker has to be excluded,
      // since comparing zero characters would match every line. The ending line itself is written,
      // because `hidden` is cleared first.
      if (line[0] == '\n' ||
          (marker_length > 0 && std::strncmp(line, marker, marker_length) == 0)) {
        in_header = false;
        hidden = false;
      }
    }
    if (in_range && !hidden) wrote = out.write(line, reader.length());
  }
  // Closing can report a write failure that the writes did not, so its result counts as much as
  // theirs.
  const bool closed = out.close();
  if (!wrote || !closed) {
    roll_back_output(output_path, existed, size_before);
    report_file_error(kFileAppend, output_path);
    return 0;
  }
  // When the separator after the range was seen, the range is complete and trouble further on does
  // not matter. Without it, the range may simply end with the folder's last message, which is no
  // error.
  if (!done && (reader.read_failed() || reader.text_after_ctrl_z())) {
    // The range reaches text that the reader cannot see: a partial copy
    // would pass for the whole.
    roll_back_output(output_path, existed, size_before);
    report_file_error(kFileOpen, paths.data);
    return 0;
  }
  return 1;
}

int set_message_status(const char* folder, int first, int last, char status) {
  return set_message_status(ready_folder_paths(folder), first, last, status);
}

int set_message_status(const store::FolderPaths& paths, int first, int last, char status) {
  dos::File index = dos::File::open_update(paths.index);
  if (!index.ok()) {
    report_file_error(kFileOpen, paths.index);
    return 0;
  }
  const uint64_t records = index.size() / store::kIndexRecordSize;
  const auto letter = static_cast<uint8_t>(status);
  bool ok = true;
  // The 64-bit counter can pass `last` even when that is the largest int. The range is clipped to
  // the whole records of the index.
  for (int64_t i = first < 1 ? 1 : first; i <= last && uint64_t(i) <= records && ok; ++i) {
    const uint64_t at = uint64_t(i - 1) * store::kIndexRecordSize;
    const int current = index.seek(at) ? index.get_byte() : -1;
    if (current < 0) break;
    // A change that the status rules refuse is skipped without counting as a failure.
    if (!store::status_change_allowed(uint8_t(current), letter)) continue;
    // Reading the old letter moved the position on by one byte, so the record is sought again
    // before writing.
    ok = index.seek(at) && index.put_byte(letter);
  }
  if (!index.close() || !ok) {
    report_file_error(kFileOpen, paths.index);
    return 0;
  }
  return 1;
}

// One list serves two modes. Normally a listed header is hidden and others are shown; with
// kShowListedHeaders set, listed ones are shown and the rest hidden.
int is_filtered_header(const char* line) {
  const bool show_listed = option2(kShowListedHeaders);
  for (int n = msg::kFirstHiddenHeader; n <= msg::kLastHiddenHeader; ++n) {
    const char* text = message(n);
    // An empty entry is a prefix of every line and would decide for all of them.
    if (text[0] == '\0') continue;
    if (starts_with_text_ignoring_case(line, text)) return show_listed ? 0 : 1;
  }
  return show_listed ? 1 : 0;
}

int strip_ctrl_z(const std::string& path) {
  if (!dos::name_exists(path)) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  if (!store::contains_ctrl_z(path)) return 1;
  // The copy is never longer than the original, so the file's present size is enough room.
  if (file_size(path) > drive_free_bytes(path)) {
    put_crlf();
    put_message(msg::kDiskSpaceShort, 1);
    put_crlf();
    return 0;
  }
  dos::File in = dos::File::open_read(path, dos::Mode::kBinary);
  if (!in.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  const size_t slash = path.rfind('/');
  // The work file goes into the same directory, so replacing the original is a rename and not a
  // copy between drives.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string work;
  dos::File out = dos::create_numbered(dir + "/temp", &work, dos::Mode::kBinary, 0600);
  if (!out.ok()) {
    report_file_error(kFileCreate, out.path().empty() ? dir + "/temp" : out.path());
    return 0;
  }
  const store::CopyResult copied = store::copy_without_ctrl_z(in, out);
  // The steps run in order and stop at the first failure, so an incomplete or unsynced copy never
  // replaces the original.
  const bool written = copied == store::CopyResult::kOk && out.sync() && out.close();
  in.close();
  if (!written) {
    // A failed copy or sync skips the close above, so the handle is given up here before the work
    // file is removed.
    out = dos::File();
    dos::remove_file(work);
    if (copied == store::CopyResult::kReadFailed) {
      report_file_error(kFileOpen, path);
    } else {
      report_file_error(kFileCreate, work);
    }
    return 0;
  }
  // Renamed over the original, never delete-then-rename: a rename that
  // happened although the directory sync failed shows in the work file
  // being gone.
  if (!dos::replace_file(work, path) && dos::name_exists(work)) {
    dos::remove_file(work);
    report_file_error(kFileCreate, work);
    return 0;
  }
  return 1;
}

}  // namespace korvan
