// Drives and free space as the mailbox tools see them. A drive is a leading
// "X:" of a path (mapped by the platform); a path without one is on the file
// system that holds it, drive number 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/dos/fs.h"

namespace korvan::tools {

// 1 for a path beginning "a:" or "A:", 2 for "b:", ...; 0 when the path does
// not begin with a drive letter and a colon.
int drive_number(const std::string& path);
// 1 when both paths have the same drive number, else 0 (a path without a
// drive and one with the letter of the current drive count as different).
int same_drive(const std::string& a, const std::string& b);

// Free bytes on the file system of `path`, saturated at 0xFFFFFFFF. When the
// drive is invalid or the space cannot be read: prints "Drive X: is invalid."
// ("Drive  is invalid." without a drive letter) and CR LF, and returns 0.
uint32_t free_bytes_on_drive(const std::string& path);
// The allocation unit of that file system in bytes; 0, silently, where
// free_bytes_on_drive fails.
uint32_t cluster_bytes(const std::string& path);

// Tests: answers the two queries above in place of the file system (a disk
// of a chosen size); an empty function restores the file system's answer.
using FreeSpaceProbe = std::function<dos::FreeSpace(const std::string& path)>;
void set_free_space_probe(FreeSpaceProbe probe);

}  // namespace korvan::tools
