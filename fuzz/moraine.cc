// Covers: tools/moraine/layout_converter.cc tools/moraine/old_records.cc
// The older single-file mailbox as an old program or a damaged disk left
// it, converted by moraine in a directory of its own. The input: a flags
// byte, then the little-endian lengths of inbox.idx, mbox.idx and inbox
// (0xFFFF: the file is missing), those files, and the rest is mbox.
// Flags: bits 0-1 the options (none, -i, -m, /im); bit 2 mailbox/ is
// there before the run; bit 3 the answers are "n" and "a" rather than "y"
// and "s"; bit 4 an INBOX.IDX beside inbox.idx makes the name ambiguous.
// After the run no journal is left, and each part is whole or absent: the
// new inbox index holds one record per old record, and every folder of a
// new mbox.tbl has an index of as many records as its count, the counts
// adding up to the old records.
#include <string>

#include "client/store/records.h"
#include "client/store/store_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/fs.h"
#include "platform/dos/memory_files.h"
#include "tools/moraine/layout_converter.h"
#include "tools/moraine/old_records.h"

namespace {

constexpr uint16_t kMissing = 0xFFFF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  using namespace korvan::moraine;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  static const std::string dir = (home.make_directory("old"), home.path("old"));
  static const std::string mailbox = dir + "/mailbox";
  static const std::string out = mailbox + "/";
  static const std::string old_paths[4] = {dir + "/inbox.idx", dir + "/mbox.idx", dir + "/inbox",
                                           dir + "/mbox"};
  static const std::string twin_path = dir + "/INBOX.IDX";
  // moraine works on the current directory and changes none of the
  // globals the home restores: the directory is entered once, and only the
  // key script is set for each input.
  static const bool entered = dos::change_directory(dir);
  if (!entered) __builtin_trap();
  // Which of the old files the previous input left, so that only those are removed.
  static bool left[4] = {false, false, false, false};
  static std::string written[4];
  static bool twin_left = false;
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint16_t lengths[3] = {in.u16(), in.u16(), in.u16()};
  dos::memory_files::remove_tree(mailbox);
  if (twin_left && !(flags & 16)) dos::remove_file(twin_path);
  if ((flags & 4) && !dos::make_directory(mailbox)) __builtin_trap();
  uint64_t old_records[2] = {0, 0};
  for (int f = 0; f < 4; ++f) {
    if (f < 3 && lengths[f] == kMissing) {
      if (left[f]) dos::remove_file(old_paths[f]);
      left[f] = false;
      continue;
    }
    const std::string_view bytes = f < 3 ? in.rest().substr(0, lengths[f]) : in.rest();
    // moraine only reads the old files: one the previous input left with
    // these bytes stands as it is.
    if (!left[f] || written[f] != bytes) {
      fuzz::write_file(old_paths[f], bytes);
      written[f].assign(bytes);
    }
    left[f] = true;
    if (f < 2) old_records[f] = bytes.size() / kOldRecordSize;
    in = fuzz::Input(reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size()),
                     in.rest().size() - bytes.size());
  }
  // The empty twin, which moraine only lists, likewise.
  if ((flags & 16) && !twin_left) fuzz::write_file(twin_path, "");
  twin_left = flags & 16;
  home.console().set_keys(flags & 8 ? "na" : "ys");

  static const char* const options[4] = {nullptr, "-i", "-m", "/im"};
  const char* argv[] = {"moraine", options[flags & 3], nullptr};
  (void)run_layout_converter(options[flags & 3] == nullptr ? 1 : 2, argv);

  static std::string path;
  auto size_of = [&](std::string_view name) {
    path.assign(out).append(name);
    return dos::file_info(path);
  };
  if (size_of("run.jnl").status != dos::Status::kNotFound) __builtin_trap();
  const dos::FileInfo inbox = size_of("inbox"), inbox_index = size_of("inbox.idx");
  if ((inbox.status == dos::Status::kOk) != (inbox_index.status == dos::Status::kOk)) {
    __builtin_trap();
  }
  if (inbox_index.status == dos::Status::kOk &&
      inbox_index.size != old_records[0] * store::kIndexRecordSize) {
    __builtin_trap();
  }
  static const std::string table_path = out + "mbox.tbl";
  const std::string table = fuzz::read_file(table_path);
  if (table.size() % store::kFolderRecordSize != 0) __builtin_trap();
  uint64_t counted = 0;
  for (size_t at = 0; at < table.size(); at += store::kFolderRecordSize) {
    const store::FolderRecord folder =
        store::decode_folder_record(reinterpret_cast<const uint8_t*>(table.data()) + at);
    const dos::FileInfo data_file = size_of(folder.name);
    path += store::kIndexSuffix;
    const dos::FileInfo index = dos::file_info(path);
    if (index.status != dos::Status::kOk || data_file.status != dos::Status::kOk ||
        index.size != uint64_t(folder.count) * store::kIndexRecordSize) {
      __builtin_trap();
    }
    counted += folder.count;
  }
  if (!table.empty() && counted != old_records[1]) __builtin_trap();
  if (table.empty() && !dos::find_files(out, "mbox0*").empty()) __builtin_trap();
  return 0;
}
