#include "client/store/store_files.h"

#include <cstdio>
#include <set>

#include "client/store/records.h"
#include "platform/dos/fs.h"

namespace korvan::store {

std::string numbered_folder_file_name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "mbox%04d",
                ((n % kFolderNameCount) + kFolderNameCount) % kFolderNameCount);
  return name;
}

int next_free_folder_file_name(const std::string& folder_dir, dos::File& table, std::string* out) {
  // One pass over the table and the directory gives the same answer as a
  // pass per candidate.
  std::set<std::string> taken;
  if (table.ok() && table.seek(0)) {
    uint8_t bytes[kFolderRecordSize];
    while (table.read(bytes, sizeof bytes) == sizeof bytes) {
      taken.insert(folder_file_name(decode_folder_record(bytes).name));
    }
  }
  const std::string suffix = kIndexSuffix;
  for (const std::string& found : dos::find_files(folder_dir, "mbox*")) {
    std::string name = folder_file_name(found);
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      name.resize(name.size() - suffix.size());
    }
    taken.insert(name);
  }
  for (int n = 0; n < kFolderNameCount; ++n) {
    const std::string name = numbered_folder_file_name(n);
    if (taken.count(name) != 0) continue;
    // find_files skips what it cannot list; a dangling symlink is taken too.
    const std::string path = folder_dir + name;
    if (dos::name_exists(path) || dos::name_exists(path + kIndexSuffix)) continue;
    *out = name;
    return 1;
  }
  return 0;
}

}  // namespace korvan::store
