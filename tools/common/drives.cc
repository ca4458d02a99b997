#include "tools/common/drives.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "tools/common/tool_console.h"

namespace korvan::tools {
namespace {

// statvfs of the nearest existing directory of a resolved path: a file
// about to be created is on the file system of its directory.
uint32_t allocation_unit(const std::string& resolved) {
  std::string dir = resolved.empty() ? "." : resolved;
  for (;;) {
    struct statvfs vfs;
    if (::statvfs(dos::to_host(dir).c_str(), &vfs) == 0) return dos::saturate32(vfs.f_frsize);
    if ((errno != ENOENT && errno != ENOTDIR) || dir == "." || dir == "/") return 0;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos) {
      dir.resize(1);
      dir[0] = '.';
    } else {
      dir.resize(slash == 0 ? 1 : slash);
    }
  }
}

}  // namespace

int drive_number(const std::string& path) {
  const char letter = dos::drive_letter(path);
  return letter == 0 ? 0 : letter - 'A' + 1;
}

int same_drive(const std::string& a, const std::string& b) {
  return drive_number(a) == drive_number(b) ? 1 : 0;
}

uint32_t free_bytes_on_drive(const std::string& path) {
  const dos::FreeSpace space = dos::free_space(path);
  if (space.status != dos::Status::kOk) {
    std::string drive;
    if (const char letter = dos::drive_letter(path)) drive = {letter, ':'};
    print_message("Drive " + drive + " is invalid.", 1);
    return 0;
  }
  return dos::saturate32(space.bytes);
}

uint32_t cluster_bytes(const std::string& path) {
  if (dos::free_space(path).status != dos::Status::kOk) return 0;
  const dos::HostPath resolved = dos::resolve_drive(path);
  if (resolved.status != dos::Status::kOk) return 0;
  return allocation_unit(resolved.path);
}

}  // namespace korvan::tools
