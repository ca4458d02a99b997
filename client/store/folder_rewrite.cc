#include "client/store/folder_rewrite.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <vector>

#include "client/store/folder_reader.h"
#include "client/store/records.h"
#include "platform/dos/fs.h"

namespace korvan::store {
namespace {

// Large enough that a run of kept lines goes to the file straight from this
// buffer, without another copy.
constexpr size_t kBufferSize = size_t{128} * 1024;
// The data file is read in pieces of kScanBufferSize, each scanned for
// separators and written on; every kCopyPiece written bytes of a side are
// sent towards the disk.
constexpr size_t kScanBufferSize = size_t{1} << 20;
constexpr uint64_t kCopyPiece = uint64_t{8} << 20;
constexpr char kCtrlZ = 0x1A;

constexpr const char kStagingBase[] = "tmp_mbox";

// The last byte of a file, or -1 when it is empty or cannot be read.
int last_byte(const std::string& path, uint64_t size) {
  if (size == 0) return -1;
  dos::File f = dos::File::open_read(path, dos::Mode::kBinary);
  if (!f.ok() || !f.seek(size - 1)) return -1;
  return f.get_byte();
}

// Everything a move opened or created, undone in reverse on failure.
class MoveTransaction {
 public:
  explicit MoveTransaction(const MovePlan& plan) : plan_(plan) {}
  ~MoveTransaction() {
    if (!committed_) roll_back();
  }

  Outcome run();

 private:
  Outcome fail(Failure kind, const std::string& path) {
    roll_back();
    Outcome o;
    o.failure = kind;
    o.path = path;
    return o;
  }
  bool open_targets(Outcome* error);
  bool create_work_files(Outcome* error);
  bool copy_staged(const std::string& from, dos::File& to);
  void roll_back();

  const MovePlan& plan_;
  bool committed_ = false;
  bool rolled_back_ = false;

  uint64_t target_data_size_ = 0;
  uint64_t target_index_size_ = 0;
  bool target_data_existed_ = false;
  bool target_index_existed_ = false;
  bool target_data_opened_ = false;
  bool target_index_opened_ = false;
  bool target_ends_inside_line_ = false;

  std::string data_work_, index_work_;
  bool data_work_made_ = false, index_work_made_ = false;
  std::string staged_data_, staged_index_;
  bool staged_data_made_ = false, staged_index_made_ = false;

  dos::File source_data_, source_index_;
  dos::File target_data_, target_index_;
  dos::File work_data_, work_index_;  // beside the source
  dos::File staged_data_file_, staged_index_file_;
};

void MoveTransaction::roll_back() {
  if (rolled_back_) return;
  rolled_back_ = true;
  // Closing without caring for errors: these files are undone below.
  target_data_ = dos::File();
  target_index_ = dos::File();
  work_data_ = dos::File();
  work_index_ = dos::File();
  staged_data_file_ = dos::File();
  staged_index_file_ = dos::File();
  source_data_ = dos::File();
  source_index_ = dos::File();
  if (target_data_opened_) {
    if (target_data_existed_) {
      dos::truncate_file(plan_.target.data, target_data_size_);
    } else {
      dos::remove_file(plan_.target.data);
    }
  }
  if (target_index_opened_) {
    if (target_index_existed_) {
      dos::truncate_file(plan_.target.index, target_index_size_);
    } else {
      dos::remove_file(plan_.target.index);
    }
  }
  // The work index goes first, and the work data only after it: a work
  // index alone means "the data file was replaced", which must never be
  // left behind by an undone move.
  bool index_gone = true;
  if (index_work_made_) index_gone = dos::remove_file(index_work_);
  if (data_work_made_ && index_gone) dos::remove_file(data_work_);
  if (staged_index_made_) dos::remove_file(staged_index_);
  if (staged_data_made_) dos::remove_file(staged_data_);
}

bool MoveTransaction::create_work_files(Outcome* error) {
  // Exclusive: a leftover from an earlier run may be the only copy of
  // something, so it is never truncated or reused.
  data_work_ = data_work_path(plan_.source.data);
  index_work_ = index_work_path(plan_.source.data);
  work_data_ = dos::File::create_exclusive(data_work_, dos::Mode::kBinary, 0600);
  if (!work_data_.ok()) {
    *error = fail(Failure::kCreate, data_work_);
    return false;
  }
  data_work_made_ = true;
  work_index_ = dos::File::create_exclusive(index_work_, dos::Mode::kBinary, 0600);
  if (!work_index_.ok()) {
    *error = fail(Failure::kCreate, index_work_);
    return false;
  }
  index_work_made_ = true;
  if (plan_.staging_dir.empty()) return true;

  const std::string base = plan_.staging_dir + "/" + kStagingBase;
  for (auto [file, path, made] :
       {std::tuple{&staged_data_file_, &staged_data_, &staged_data_made_},
        std::tuple{&staged_index_file_, &staged_index_, &staged_index_made_}}) {
    *file = dos::create_numbered(base, path, dos::Mode::kBinary, 0600);
    if (!file->ok()) {
      const bool exhausted = file->error() == EEXIST;
      *error = fail(Failure::kCreate, file->path().empty() ? base : file->path());
      error->no_work_name = exhausted;
      return false;
    }
    *made = true;
  }
  return true;
}

bool MoveTransaction::open_targets(Outcome* error) {
  const dos::FileInfo data_info = dos::file_info(plan_.target.data);
  target_data_existed_ = data_info.status == dos::Status::kOk;
  target_data_size_ = target_data_existed_ ? data_info.size : 0;
  const dos::FileInfo index_info = dos::file_info(plan_.target.index);
  target_index_existed_ = index_info.status == dos::Status::kOk;
  // A short record at the end is a broken fragment: the first appended
  // record overwrites it, and a rollback keeps whole records only.
  target_index_size_ =
      target_index_existed_ ? index_info.size / kIndexRecordSize * kIndexRecordSize : 0;

  const int last = last_byte(plan_.target.data, target_data_size_);
  if (last == kCtrlZ) {
    // Text appended behind a 0x1A would be invisible to every reader.
    *error = fail(Failure::kAppend, plan_.target.data);
    return false;
  }
  target_ends_inside_line_ = last >= 0 && last != '\n';

  target_data_ = dos::File::open_append(plan_.target.data, dos::Mode::kBinary, 0600);
  if (!target_data_.ok()) {
    *error = fail(Failure::kAppend, plan_.target.data);
    return false;
  }
  target_data_opened_ = true;
  if (target_index_existed_) {
    target_index_ = dos::File::open_update(plan_.target.index);
    target_index_opened_ = target_index_.ok();
    if (target_index_.ok() && !target_index_.seek(target_index_size_)) {
      *error = fail(Failure::kAppend, plan_.target.index);
      return false;
    }
  } else {
    target_index_ = dos::File::open_append(plan_.target.index, dos::Mode::kBinary, 0600);
    target_index_opened_ = target_index_.ok();
  }
  if (!target_index_.ok()) {
    *error = fail(Failure::kAppend, plan_.target.index);
    return false;
  }
  return true;
}

bool MoveTransaction::copy_staged(const std::string& from, dos::File& to) {
  dos::File in = dos::File::open_read(from, dos::Mode::kBinary);
  if (!in.ok()) return false;
  return to.copy_from(in, 0, in.size()) && to.sync() && to.close();
}

Outcome MoveTransaction::run() {
  Outcome error;
  if (!create_work_files(&error)) return error;

  source_data_ = dos::File::open_read(plan_.source.data, dos::Mode::kBinary);
  if (!source_data_.ok()) return fail(Failure::kOpen, plan_.source.data);
  source_index_ = dos::File::open_read(plan_.source.index, dos::Mode::kBinary);
  if (!source_index_.ok()) return fail(Failure::kOpen, plan_.source.index);
  if (!open_targets(&error)) return error;

  const bool staged = !plan_.staging_dir.empty();
  dos::File& kept_data = staged ? staged_data_file_ : work_data_;
  dos::File& kept_index = staged ? staged_index_file_ : work_index_;
  const std::string& kept_data_path = staged ? staged_data_ : data_work_;
  const std::string& kept_index_path = staged ? staged_index_ : index_work_;

  SplitCounts counts;
  switch (split_data(source_data_, plan_.first, plan_.last, kept_data, target_data_,
                     target_ends_inside_line_, &counts)) {
    case SplitResult::kOk:
      break;
    case SplitResult::kReadFailed:
      return fail(Failure::kOpen, plan_.source.data);
    case SplitResult::kTextAfterCtrlZ: {
      Outcome o = fail(Failure::kOpen, plan_.source.data);
      o.ctrl_z = true;
      return o;
    }
    case SplitResult::kKeptWriteFailed:
      return fail(Failure::kCreate, kept_data_path);
    case SplitResult::kMovedWriteFailed:
      return fail(Failure::kAppend, plan_.target.data);
  }
  // The moved text is in the target's file before any of its records is.
  if (!target_data_.flush()) return fail(Failure::kAppend, plan_.target.data);
  // Messages and records are picked by their place: an index with records
  // beyond the messages of the data file (a separator damaged by hand)
  // would pair one message's text with another's record.
  if (uint64_t(counts.messages) < source_index_.size() / kIndexRecordSize) {
    return fail(Failure::kOpen, plan_.source.index);
  }
  switch (split_index(source_index_, plan_.first, plan_.last, kept_index, target_index_)) {
    case SplitResult::kOk:
      break;
    case SplitResult::kReadFailed:
    case SplitResult::kTextAfterCtrlZ:
      return fail(Failure::kOpen, plan_.source.index);
    case SplitResult::kKeptWriteFailed:
      return fail(Failure::kCreate, kept_index_path);
    case SplitResult::kMovedWriteFailed:
      return fail(Failure::kAppend, plan_.target.index);
  }

  // The moved messages reach the disk in the target before the source
  // lets go of them: the target and the kept copy are synced together, one
  // commit for the four files, before anything is renamed.
  dos::File::sync_together({&target_data_, &target_index_, &kept_data, &kept_index});
  if (!target_data_.close()) return fail(Failure::kAppend, plan_.target.data);
  if (!target_index_.close()) return fail(Failure::kAppend, plan_.target.index);
  if (!kept_data.close()) return fail(Failure::kCreate, kept_data_path);
  if (!kept_index.close()) return fail(Failure::kCreate, kept_index_path);
  if (staged) {
    // rename() cannot cross file systems: the kept copies come back beside
    // the source, so that the source is still replaced only by a rename.
    if (!copy_staged(staged_data_, work_data_)) return fail(Failure::kCreate, data_work_);
    if (!copy_staged(staged_index_, work_index_)) return fail(Failure::kCreate, index_work_);
  }
  source_data_.close();
  source_index_.close();

  // The commit: the work files are on disk already. A rename that happened
  // although the directory's sync failed shows in the work file being gone.
  if (!dos::replace_synced_file(data_work_, plan_.source.data) && dos::name_exists(data_work_)) {
    return fail(Failure::kCreate, data_work_);
  }
  committed_ = true;
  if (staged) {
    dos::remove_file(staged_index_);
    dos::remove_file(staged_data_);
  }
  // The index's rename needs no sync of its own: a system crash that loses
  // it leaves the work index beside the new data file, and
  // finish_interrupted_move() puts it in place before the folder is next
  // listed, read or rewritten.
  const bool index_renamed = dos::rename_file(index_work_, plan_.source.index);
  if (!index_renamed && dos::name_exists(index_work_)) {
    // The data file is already the new one; the work index stays so that
    // finish_interrupted_move() puts it in place.
    if (finish_interrupted_move(plan_.source) != Recovery::kFinished) {
      Outcome o;
      o.failure = Failure::kCreate;
      o.path = index_work_;
      return o;
    }
  }
  return Outcome{};
}

}  // namespace

std::string data_work_path(const std::string& data_path) { return data_path + ".tmp"; }
std::string index_work_path(const std::string& data_path) { return data_path + ".idx.tmp"; }

SplitResult split_data(dos::File& in, int first, int last, dos::File& kept, dos::File& moved,
                       bool moved_after_text, SplitCounts* counts) {
  constexpr size_t kBufferSize = kScanBufferSize;
  std::vector<char> storage(kBufferSize);
  char* const buf = storage.data();
  const uint64_t size = in.size();
  uint64_t consumed = 0;   // bytes of the file before buf[0]
  size_t len = 0;          // valid bytes in buf
  size_t scan = 0;         // where the separator search goes on
  size_t span = 0;         // start of the bytes not yet written
  size_t stop = SIZE_MAX;  // a 0x1A in buf
  bool eof = false;
  bool started = false;  // the separator test at the start of the file is done
  int message = 0;
  dos::File* route = &kept;
  bool moved_any = false;
  char moved_last = '\n';
  SplitResult failure = SplitResult::kOk;

  auto fail_for = [&](const dos::File* r) {
    return r == &moved ? SplitResult::kMovedWriteFailed : SplitResult::kKeptWriteFailed;
  };
  // The bytes scanned are the bytes written: each span goes to its side
  // straight from the scan buffer, so the data crosses into this process
  // once and leaves it in large writes. (A copy inside the kernel would be
  // a second pass over the same bytes, in page-sized steps on file systems
  // that cannot share blocks between files.)
  uint64_t unsynced[2] = {0, 0};  // kept, moved: written since the last start_sync
  auto write_span = [&](size_t end) {
    if (end <= span) return true;
    const bool to_moved = route == &moved;
    if (to_moved) {
      if (!moved_any && moved_after_text && !moved.write("\r\n", 2)) {
        failure = SplitResult::kMovedWriteFailed;
        return false;
      }
      moved_any = true;
      moved_last = buf[end - 1];
      if (counts) counts->moved_bytes += end - span;
    }
    if (!route->write(buf + span, end - span)) {
      failure = fail_for(route);
      return false;
    }
    // A long run goes out in pieces, each sent on its way to the disk at
    // once: the disk writes one piece while the next is scanned, and the
    // commit's sync has little left to wait for.
    unsynced[to_moved] += end - span;
    if (unsynced[to_moved] >= kCopyPiece) {
      unsynced[to_moved] = 0;
      route->start_sync();
    }
    span = end;
    return true;
  };
  // A message begins at buf[at]: the route may change there.
  auto separator_at = [&](size_t at) {
    ++message;
    dos::File* want = message >= first && message <= last ? &moved : &kept;
    if (want == route) return true;
    if (!write_span(at)) return false;
    route = want;
    return true;
  };

  for (;;) {
    if (!eof) {
      const size_t got = in.read(buf + len, kBufferSize - len);
      if (got < kBufferSize - len) {
        eof = true;
        if (in.error() != 0) return SplitResult::kReadFailed;
      }
      if (const void* z = std::memchr(buf + len, kCtrlZ, got)) {
        stop = static_cast<const char*>(z) - buf;
        eof = true;  // the text ends at the 0x1A
      }
      len += got;
    }
    const size_t limit = std::min(len, stop);
    if (!started) {
      started = true;
      if (is_separator_line(buf, limit) && !separator_at(0)) return failure;
    }
    // A '$' is rare in mail, so memchr for it finds the few places where
    // a line may begin with the prefix.
    size_t pending = SIZE_MAX;  // a '$' too near the end to be tested yet
    while (scan < limit) {
      const void* hit = std::memchr(buf + scan, '$', limit - scan);
      if (hit == nullptr) {
        scan = limit;
        break;
      }
      const size_t at = static_cast<const char*>(hit) - buf;
      if (at + kSeparatorPrefixLength > limit) {
        pending = at;
        break;
      }
      scan = at + 1;
      if (at > 0 && buf[at - 1] == '\n' && is_separator_line(buf + at, limit - at) &&
          !separator_at(at)) {
        return failure;
      }
    }
    if (eof) {
      if (stop != SIZE_MAX && consumed + stop + 1 < size) return SplitResult::kTextAfterCtrlZ;
      if (consumed + limit != size && stop == SIZE_MAX) return SplitResult::kReadFailed;
      if (!write_span(limit)) return failure;
      break;
    }
    // What stays for the next read: an untested '$' with the byte before
    // it, or else the last byte, which tells whether the next read begins
    // a line. A '$' at the front of the buffer has always been tested.
    const size_t keep_from = pending != SIZE_MAX ? pending - 1 : len - 1;
    if (!write_span(keep_from)) return failure;
    std::memmove(buf, buf + keep_from, len - keep_from);
    len -= keep_from;
    consumed += keep_from;
    scan = 0;
    span = 0;
  }
  if (moved_any && moved_last != '\n' && !moved.write("\r\n", 2)) {
    return SplitResult::kMovedWriteFailed;
  }
  if (counts) counts->messages = message;
  return SplitResult::kOk;
}

SplitResult split_index(dos::File& in, int first, int last, dos::File& kept, dos::File& moved) {
  const uint64_t records = in.size() / kIndexRecordSize;
  const uint64_t lo = std::min<uint64_t>(first > 0 ? uint64_t(first - 1) : 0, records);
  const uint64_t hi = std::max(lo, std::min<uint64_t>(last > 0 ? uint64_t(last) : 0, records));
  // Three runs of whole records, each copied in the kernel.
  const struct {
    dos::File* to;
    uint64_t from, end;
    SplitResult failure;
  } runs[] = {{&kept, 0, lo, SplitResult::kKeptWriteFailed},
              {&moved, lo, hi, SplitResult::kMovedWriteFailed},
              {&kept, hi, records, SplitResult::kKeptWriteFailed}};
  for (const auto& run : runs) {
    if (!run.to->copy_from(in, run.from * kIndexRecordSize,
                           (run.end - run.from) * kIndexRecordSize)) {
      return run.failure;
    }
  }
  return SplitResult::kOk;
}

Outcome move_range(const MovePlan& plan) {
  MoveTransaction move(plan);
  return move.run();
}

Recovery finish_interrupted_move(const FolderPaths& folder) {
  const std::string index_work = index_work_path(folder.data);
  const std::string data_work = data_work_path(folder.data);
  if (!dos::name_exists(index_work)) return Recovery::kClean;
  // A move creates both work files before it copies anything, and its
  // commit renames the work data file away: with both there the move never
  // committed, the folder is whole, and they are spare copies of parts of
  // it. They go, index first as in a rollback, or every later move of the
  // folder would fail to create them. A work data file alone is no file of
  // an interrupted move and stays.
  const dos::FileInfo data_info = dos::file_info(data_work);
  if (data_info.status == dos::Status::kOk) {
    if (!data_info.is_regular) return Recovery::kLeftover;
    if (!dos::remove_file(index_work)) return Recovery::kFailed;
    return dos::remove_file(data_work) ? Recovery::kDiscarded : Recovery::kFailed;
  }
  const dos::FileInfo info = dos::file_info(index_work);
  if (info.status != dos::Status::kOk || !info.is_regular || info.size % kIndexRecordSize != 0) {
    return Recovery::kLeftover;
  }
  const int messages = count_messages(folder.data);
  if (messages < 0 || uint64_t(messages) != info.size / kIndexRecordSize)
    return Recovery::kLeftover;
  return dos::replace_file(index_work, folder.index) || !dos::name_exists(index_work)
             ? Recovery::kFinished
             : Recovery::kFailed;
}

int count_messages(const std::string& data_path) {
  FolderReader reader;
  const dos::Status s = reader.open(data_path);
  if (s == dos::Status::kNotFound) return 0;
  if (s != dos::Status::kOk) return -1;
  while (reader.next()) {
  }
  return reader.read_failed() ? -1 : reader.separators();
}

dos::Status update_folder_count(const std::string& table_path, const std::string& name,
                                uint64_t count) {
  dos::File table = dos::File::open_update(table_path);
  if (!table.ok()) return table.status();
  const uint16_t stored = count > 0xFFFF ? 0xFFFF : uint16_t(count);
  uint8_t record[kFolderRecordSize];
  for (uint64_t offset = 0;; offset += kFolderRecordSize) {
    if (table.read(reinterpret_cast<char*>(record), sizeof record) != sizeof record) {
      const bool failed = table.error() != 0;
      table.close();
      return failed ? dos::Status::kFailed : dos::Status::kNotFound;
    }
    const FolderRecord folder = decode_folder_record(record);
    if (strcasecmp(folder.name, name.c_str()) != 0) continue;
    uint8_t bytes[2];
    put_u16(bytes, stored);
    const bool wrote = table.seek(offset) && table.write(bytes, sizeof bytes);
    return table.close() && wrote ? dos::Status::kOk : dos::Status::kFailed;
  }
}

CopyResult copy_without_ctrl_z(dos::File& in, dos::File& out) {
  std::vector<char> buf(kBufferSize);
  for (;;) {
    const size_t got = in.read(buf.data(), buf.size());
    if (got < buf.size() && in.error() != 0) return CopyResult::kReadFailed;
    size_t from = 0;
    while (from < got) {
      const void* z = std::memchr(buf.data() + from, kCtrlZ, got - from);
      const size_t to = z ? size_t(static_cast<const char*>(z) - buf.data()) : got;
      if (to > from && !out.write(buf.data() + from, to - from)) return CopyResult::kWriteFailed;
      from = to + 1;
    }
    if (got < buf.size()) return CopyResult::kOk;
  }
}

bool contains_ctrl_z(const std::string& path) {
  dos::File in = dos::File::open_read(path, dos::Mode::kBinary);
  if (!in.ok()) return false;
  std::vector<char> buf(kBufferSize);
  for (;;) {
    const size_t got = in.read(buf.data(), buf.size());
    if (std::memchr(buf.data(), kCtrlZ, got) != nullptr) return true;
    if (got < buf.size()) return false;
  }
}

}  // namespace korvan::store
