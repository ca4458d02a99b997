/*
 * Answers drive-letter and free-space questions about a path; both space queries go through
 * space_of, so one installed probe replaces the file system for both.
 */
#include "tools/common/drives.h"

#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "tools/common/tool_console.h"

namespace korvan::tools {
namespace {

FreeSpaceProbe& probe() {
  // Built on first use and shared by the whole process, so a probe stays in force until another
  // call replaces it.
  static FreeSpaceProbe installed;
  return installed;
}

dos::FreeSpace space_of(const std::string& path) {
  return probe() ? probe()(path) : dos::free_space(path);
}

}  // namespace

void set_free_space_probe(FreeSpaceProbe p) { probe() = std::move(p); }

int drive_number(const std::string& path) {
  const char letter = dos::drive_letter(path);
  // For "c:/x" this is 'C' - 'A' + 1 = 3, which leaves 0 free to mean no drive.
  return letter == 0 ? 0 : letter - 'A' + 1;
}

int same_drive(const std::string& a, const std::string& b) {
  return drive_number(a) == drive_number(b) ? 1 : 0;
}

uint32_t free_bytes_on_drive(const std::string& path) {
  const dos::FreeSpace space = space_of(path);
  if (space.status != dos::Status::kOk) {
    std::string drive;
    if (const char letter = dos::drive_letter(path)) drive = {letter, ':'};
    print_message("Drive " + drive + " is invalid.", 1);
    return 0;
  }
  return dos::saturate32(space.bytes);
}

uint32_t cluster_bytes(const std::string& path) {
  const dos::FreeSpace space = space_of(path);
  // Code that divides by the result must rule out 0 first.
  return space.status == dos::Status::kOk ? dos::saturate32(space.allocation_unit) : 0;
}

}  // namespace korvan::tools
