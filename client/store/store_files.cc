#include "client/store/store_files.h"

#include <strings.h>

#include <bitset>
#include <cstdio>
#include <string_view>
#include <utility>

#include "client/store/records.h"
#include "platform/dos/fs.h"

namespace korvan::store {

std::string numbered_folder_file_name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "mbox%04d",
                ((n % kFolderNameCount) + kFolderNameCount) % kFolderNameCount);
  return name;
}

namespace {

// The number of a folder file name "mboxNNNN" in either case, or -1.
int folder_number(std::string_view name) {
  if (name.size() != 8) return -1;
  for (size_t i = 0; i < 4; ++i) {
    if ((name[i] | 0x20) != "mbox"[i]) return -1;
  }
  int n = 0;
  for (size_t i = 4; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

}  // namespace

int next_free_folder_file_name(const std::string& folder_dir, dos::File& table, std::string* out) {
  // One pass over the table and the directory gives the same answer as a
  // pass per candidate. Only names of the numbered form can be a candidate.
  std::bitset<kFolderNameCount> taken;
  auto take = [&taken](std::string_view name) {
    if (const int n = folder_number(name); n >= 0) taken.set(size_t(n));
  };
  if (table.ok() && table.seek(0)) {
    uint8_t bytes[kFolderRecordSize];
    while (table.read(bytes, sizeof bytes) == sizeof bytes) take(decode_folder_record(bytes).name);
  }
  const std::string_view suffix = kIndexSuffix;
  for (const std::string& found : dos::find_files(folder_dir, "mbox*")) {
    std::string_view name = found;
    if (name.size() > suffix.size() &&
        strncasecmp(name.data() + name.size() - suffix.size(), suffix.data(), suffix.size()) == 0) {
      name.remove_suffix(suffix.size());
    }
    take(name);
  }
  for (int n = 0; n < kFolderNameCount; ++n) {
    if (taken.test(size_t(n))) continue;
    std::string name = numbered_folder_file_name(n);
    // find_files skips what it cannot list; a dangling symlink is taken too.
    std::string path = folder_dir + name;
    if (dos::name_exists(path)) continue;
    path += kIndexSuffix;
    if (dos::name_exists(path)) continue;
    *out = std::move(name);
    return 1;
  }
  return 0;
}

}  // namespace korvan::store
