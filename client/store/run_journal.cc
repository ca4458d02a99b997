/*
 * Makes a mail move over several files restartable: its plan goes to a small text file, and after
 * a stop the plan is either undone or completed. The entries must be taken before the first
 * append; write_run_journal stores them, and the commit and copying marks are appended after the
 * end line as the run advances. On the next start recover_run parses the text into a RunJournal
 * and picks roll_back_run or roll_forward_run. The marks and the work files still present tell how
 * far the run got, so a mark must be synced before the step it announces.
 */
#include "client/store/run_journal.h"

#include <cerrno>
#include <charconv>
#include <string_view>
#include <utility>

#include "platform/dos/file.h"
#include "platform/dos/fs.h"

namespace korvan::store {
namespace {

// One line per item, LF ends; paths run to the end of their line.
constexpr std::string_view kHeader = "korvan run journal 1";
// Ends the body. The marks follow it as lines of their own, so marking a run only appends and
// never rewrites the entries.
constexpr std::string_view kEnd = "end";
constexpr std::string_view kCommit = "commit";
constexpr std::string_view kCopying = "copying";

// The name a journal is written under before it takes its own.
std::string pending_path(const std::string& path) { return path + ".new"; }

// The whole text must be digits: "5x" stops before the x and fails, as do an empty text and a
// number too large for 64 bits.
bool parse_u64(std::string_view text, uint64_t* out) {
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && p == text.data() + text.size();
}

// Splits "word rest" at the first blank.
bool take_word(std::string_view* line, std::string_view* word) {
  const size_t blank = line->find(' ');
  if (blank == std::string_view::npos) return false;
  *word = line->substr(0, blank);
  // Drops one blank only, so what remains keeps its own blanks; a path is read as that remainder.
  line->remove_prefix(blank + 1);
  return true;
}

// The parser splits at LF, so a path holding one would come back as two lines.
bool has_line_end(const std::string& path) { return path.find('\n') != std::string::npos; }

void append_number(std::string* out, uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out->append(digits, end);
}

// The exact inverse of parse_journal for the entries; the two must change together. A target of 6
// bytes gives "replace 6 work" and, on the next line, "into inbox". The marks are left out,
// whatever the flags in the journal say.
std::string format_journal(const RunJournal& journal) {
  // Room for every line at once: the numbers take at most 20 digits.
  size_t room = kHeader.size() + kEnd.size() + 16;
  for (const JournalAppend& a : journal.appends) room += a.path.size() + 32;
  // Besides its two paths an entry takes at most 36 bytes: 8 for "replace ", 20 digits, a blank, 6
  // for the line break with "into ", and the last LF.
  for (const JournalReplace& r : journal.replaces) room += r.work.size() + r.target.size() + 40;
  std::string out;
  out.reserve(room);
  out += kHeader;
  out += '\n';
  out += journal.mode == ReplaceMode::kRename ? "mode rename\n" : "mode copy\n";
  for (const JournalAppend& a : journal.appends) {
    out += a.existed ? "append 1 " : "append 0 ";
    append_number(&out, a.size);
    out += ' ';
    out += a.path;
    out += '\n';
  }
  for (const JournalReplace& r : journal.replaces) {
    out += "replace ";
    append_number(&out, r.target_size);
    out += ' ';
    out += r.work;
    out += "\ninto ";
    out += r.target;
    out += '\n';
  }
  out += kEnd;
  out += '\n';
  return out;
}

// Accepts only text in the form format_journal writes, plus the marks. On false the journal may
// hold the entries read so far, so it must not be used.
bool parse_journal(const std::string& text, RunJournal* journal) {
  *journal = RunJournal{};
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) {
    const size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) break;  // a torn last line counts for nothing
    lines.emplace_back(text.data() + pos, lf - pos);
    pos = lf + 1;
  }
  size_t i = 0;
  // Header, mode and end are the least a journal can have. The size test comes first and keeps the
  // reads of the first two lines in range.
  if (lines.size() < 3 || lines[i++] != kHeader) return false;
  if (lines[i] == "mode rename") {
    journal->mode = ReplaceMode::kRename;
  } else if (lines[i] == "mode copy") {
    journal->mode = ReplaceMode::kCopyBack;
  } else {
    return false;
  }
  ++i;
  for (; i < lines.size() && lines[i] != kEnd; ++i) {
    std::string_view line = lines[i], word, number;
    if (!take_word(&line, &word)) return false;
    if (word == "append") {
      JournalAppend a;
      std::string_view flag;
      if (!take_word(&line, &flag) || (flag != "0" && flag != "1")) return false;
      if (!take_word(&line, &number) || !parse_u64(number, &a.size) || line.empty()) return false;
      a.existed = flag == "1";
      a.path = std::string(line);
      journal->appends.push_back(std::move(a));
    } else if (word == "replace") {
      JournalReplace r;
      if (!take_word(&line, &number) || !parse_u64(number, &r.target_size) || line.empty())
        return false;
      r.work = std::string(line);
      // An entry spans two lines, so the index moves on inside the loop and needs its own range
      // check. Five characters would be "into " with an empty target.
      if (++i >= lines.size() || !lines[i].starts_with("into ") || lines[i].size() <= 5)
        return false;
      r.target = std::string(lines[i].substr(5));
      journal->replaces.push_back(std::move(r));
    } else {
      return false;
    }
  }
  if (i >= lines.size()) return false;  // no end line: not written by us
  ++i;
  // A mark counts by its position: commit directly after the end line, copying directly after
  // commit. Other text there reads as no mark.
  journal->committed = i < lines.size() && lines[i] == kCommit;
  journal->copying = journal->committed && i + 1 < lines.size() && lines[i + 1] == kCopying;
  return true;
}

// Writes over the target itself, so a stop midway leaves it half-written. The caller must have the
// copying mark on disk first and keep the work file until the copy has succeeded.
bool copy_file_in_place(const std::string& from, const std::string& to) {
  dos::File in = dos::File::open_read(from, dos::Mode::kBinary);
  if (!in.ok()) return false;
  dos::File out = dos::File::open_write(to, dos::Mode::kBinary);
  if (!out.ok()) return false;
  char buf[65536];
  uint64_t copied = 0;
  while (const size_t n = in.read(buf, sizeof buf)) {
    if (!out.write(buf, n)) break;
    copied += n;
  }
  // The loop also ends on a failed read or write, so the byte count is held against the source's
  // size to tell a full copy from a short one.
  const bool read_ok = copied == dos::file_size64(from);
  const bool synced = out.sync();
  // Close comes first in the expression so that it runs even when the sync failed.
  return out.close() && synced && read_ok;
}

}  // namespace

JournalAppend journal_append_entry(std::string path) {
  // Looked up before the path is moved out of the parameter. The size is the one roll_back_run
  // later cuts the file back to, so this must run before the run appends to it.
  const dos::FileInfo info = dos::file_info(path);
  JournalAppend a;
  a.path = std::move(path);
  a.existed = info.status == dos::Status::kOk;
  a.size = a.existed ? info.size : 0;
  return a;
}

// Paths are checked before anything touches the disk. A successful call replaces whatever journal
// stood at the path, so an earlier run must be recovered first.
bool write_run_journal(const std::string& path, const RunJournal& journal) {
  for (const JournalAppend& a : journal.appends)
    if (has_line_end(a.path)) return false;
  for (const JournalReplace& r : journal.replaces)
    if (has_line_end(r.work) || has_line_end(r.target)) return false;
  const std::string pending = pending_path(path);
  dos::File out = dos::File::create_exclusive(pending, dos::Mode::kBinary, 0600);
  if (!out.ok() && out.error() == EEXIST) {
    // A half-written journal of an earlier stop never became the journal.
    dos::remove_file(pending);
    out = dos::File::create_exclusive(pending, dos::Mode::kBinary, 0600);
  }
  if (!out.ok()) return false;
  out.write(format_journal(journal));
  const bool synced = out.sync();
  const bool written = out.close() && synced;
  if (!written || !dos::replace_synced_file(pending, path)) {
    dos::remove_file(pending);
    // A failed directory sync comes after the rename: the journal may stand.
    if (!dos::name_exists(pending)) dos::remove_file(path);
    return false;
  }
  return true;
}

namespace {

// The mark ends in LF because the parser ignores an unfinished last line; a mark torn by a stop
// thus reads as not set.
bool append_mark(const std::string& path, std::string_view mark) {
  dos::File out = dos::File::open_append(path, dos::Mode::kBinary, 0600);
  if (!out.ok()) return false;
  out.write(std::string(mark) + "\n");
  const bool synced = out.sync();
  return out.close() && synced;
}

}  // namespace

bool mark_run_committed(const std::string& path) { return append_mark(path, kCommit); }

bool mark_run_copying(const std::string& path) { return append_mark(path, kCopying); }

JournalRead read_run_journal(const std::string& path, RunJournal* journal) {
  dos::File in = dos::File::open_read(path, dos::Mode::kBinary);
  if (!in.ok())
    return in.status() == dos::Status::kNotFound ? JournalRead::kNone : JournalRead::kDamaged;
  std::string text;
  char buf[4096];
  while (const size_t n = in.read(buf, sizeof buf)) text.append(buf, n);
  // A read that stopped short of the end of the file counts as damage, since the missing part
  // might hold the marks.
  if (!in.at_end() || !parse_journal(text, journal)) return JournalRead::kDamaged;
  return JournalRead::kOk;
}

// Can be repeated after a stop: files already gone are passed over, and a file no longer than its
// recorded size is left alone.
bool roll_back_run(const RunJournal& journal) {
  bool ok = true;
  for (const JournalAppend& a : journal.appends) {
    const dos::FileInfo info = dos::file_info(a.path);
    if (info.status == dos::Status::kNotFound) continue;
    if (!a.existed) {
      // The call stands before "&& ok" so that one failure does not keep the remaining files from
      // being undone.
      ok = dos::remove_file(a.path) && ok;
    } else if (info.size > a.size) {
      ok = dos::truncate_file(a.path, a.size) && ok;
    }
  }
  for (const JournalReplace& r : journal.replaces) {
    if (dos::name_exists(r.work)) ok = dos::remove_file(r.work) && ok;
  }
  return ok;
}

// Meaningful only for a committed journal. Before the commit a missing work file may simply not
// have been built yet, while afterwards it means the rename was done.
bool replace_started(const RunJournal& journal) {
  if (journal.mode == ReplaceMode::kCopyBack) return journal.copying;
  for (const JournalReplace& r : journal.replaces)
    if (!dos::name_exists(r.work)) return true;
  return false;
}

bool roll_forward_run(const std::string& path, RunJournal* j) {
  const RunJournal& journal = *j;
  bool ok = true;
  if (journal.mode == ReplaceMode::kRename) {
    // The work files were synced before the commit mark: only their names
    // move. Every rename goes first, then each directory is synced once,
    // also for a rename an earlier stopped call made, whose work file is
    // gone but whose name may not be on disk yet.
    std::vector<std::string> targets;
    for (const JournalReplace& r : journal.replaces) {
      if (dos::name_exists(r.work) && !dos::rename_file(r.work, r.target)) return false;
      targets.push_back(r.target);
    }
    return dos::sync_parent_directories(targets);
  }
  if (!journal.copying) {
    if (!mark_run_copying(path)) return false;
    // Keeps the caller's journal in step with the file, so that a second call with it does not
    // append the mark again.
    j->copying = true;
  }
  for (const JournalReplace& r : journal.replaces) {
    if (dos::name_exists(r.work) && !copy_file_in_place(r.work, r.target)) return false;
  }
  // A separate loop, so no work file goes before every copy has succeeded. After a stop in here,
  // the next call copies only from those still present, which repeats a finished copy.
  for (const JournalReplace& r : journal.replaces) {
    if (dos::name_exists(r.work)) ok = dos::remove_file(r.work) && ok;
  }
  return ok;
}

bool remove_run_journal(const std::string& path) {
  bool ok = true;
  if (const std::string pending = pending_path(path); dos::name_exists(pending))
    ok = dos::remove_file(pending);
  // The journal is removed even when the half-written one could not be; files that are not there
  // count as success.
  if (dos::name_exists(path)) ok = dos::remove_file(path) && ok;
  return ok;
}

RunRecovery recover_run(const std::string& path) {
  RunJournal journal;
  const JournalRead read = read_run_journal(path, &journal);
  return recover_run(path, read, &journal);
}

RunRecovery recover_run(const std::string& path, JournalRead read, RunJournal* j) {
  RunJournal& journal = *j;
  switch (read) {
    case JournalRead::kNone:
      // A journal that never got its name was never acted on.
      if (const std::string pending = pending_path(path);
          dos::name_exists(pending) && !dos::remove_file(pending))
        return RunRecovery::kFailed;
      return RunRecovery::kClean;
    case JournalRead::kDamaged:
      return RunRecovery::kDamaged;
    case JournalRead::kOk:
      break;
  }
  bool forward = journal.committed;
  // The sizes are compared only while no replacement has begun. Afterwards a target may already
  // hold its new content, and its different size would wrongly send the run back.
  if (forward && !replace_started(journal)) {
    // Mail that reached a file to be replaced after the run began would be
    // lost by putting the work file in its place; undo the run instead.
    for (const JournalReplace& r : journal.replaces) {
      if (dos::file_info(r.target).size != r.target_size) forward = false;
    }
  }
  if (forward)
    return roll_forward_run(path, j) ? RunRecovery::kRolledForward : RunRecovery::kFailed;
  // The journal goes only after a complete roll back; if a step fails it stays, and the next start
  // can try again.
  if (!roll_back_run(journal) || !remove_run_journal(path)) return RunRecovery::kFailed;
  return RunRecovery::kRolledBack;
}

}  // namespace korvan::store
