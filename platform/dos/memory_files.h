// In-memory files for fuzz targets and tests: a process-wide switch that
// keeps every file and directory of this layer under one host directory in
// memory. A target that writes, reads, renames and removes a few small files
// for each of thousands of inputs a second then makes no system call for
// them. The layer behaves as on a disk of its own: names, sizes, times
// (strictly increasing), device and inode numbers, links, open files whose
// name is gone, the fault steps. Syncs succeed at once; a copy between a
// memory file and a host file is refused as across file systems, so it
// takes the buffered path.
//
// Paths outside the directory reach the host as before. A relative path is
// taken from the current directory; change_directory() into the served
// directory keeps the current directory in memory (the host's stays where it
// was) until a change_directory() out of it.
#pragma once

#include <string>

namespace dos::memory_files {

// Serves `host_dir` (an absolute host path, not the host's current
// directory nor above it) from memory, as an empty directory. Whatever was
// served before is dropped. For one thread at a time.
void serve(const std::string& host_dir);
// Back to the host for every path; the files in memory are dropped.
void stop();
bool serving();
// Removes a served file or directory with everything under it, without a
// fault step: a target's reset between inputs. False when nothing has the name.
bool remove_tree(const std::string& host_path);

}  // namespace dos::memory_files
