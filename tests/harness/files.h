// Files and temporary directories of the whole-program tests.
// KORVAN_KEEP_TEST_DIRS=1 keeps the directories for a look after a failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::testing {

namespace fs = std::filesystem;

// The whole file; "" when it cannot be read.
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);
// The lines of `text`, LF or CR LF cut.
std::vector<std::string> split_lines(const std::string& text);
// How often `what` (not empty) occurs in `text`, overlaps counted.
size_t occurrences(const std::string& text, const std::string& what);
// True when `text` begins with `prefix`, ASCII case ignored.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// A new empty directory in `parent` (default: the temporary directory);
// empty on failure.
fs::path make_temp_dir(const std::string& prefix, const fs::path& parent = {});
// Removes `dir` and everything in it, unless KORVAN_KEEP_TEST_DIRS is set.
void remove_temp_dir(const fs::path& dir);

}  // namespace korvan::testing
