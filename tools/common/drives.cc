#include "tools/common/drives.h"

#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "tools/common/tool_console.h"

namespace korvan::tools {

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
  const dos::FreeSpace space = dos::free_space(path);
  return space.status == dos::Status::kOk ? dos::saturate32(space.allocation_unit) : 0;
}

}  // namespace korvan::tools
