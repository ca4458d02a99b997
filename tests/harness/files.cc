/*
 * Handles files as raw bytes in one piece, cuts and searches text, and manages temporary
 * directories. Failures of reading and writing are silent: an unreadable file looks like an empty
 * one.
 */
#include "tests/harness/files.h"

#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace korvan::testing {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // A final LF opens no further line: "a\r\nb\n" gives "a" and "b", while an empty line in the
    // middle is kept.
    start = end + 1;
  }
  return lines;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Steps on by one character, so "aa" is found twice in "aaa". An empty `what` gives 0.
  for (size_t at = text.find(what); !what.empty() && at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // tolower is defined only for unsigned char values and EOF, hence the casts.
    if (std::tolower(uint8_t(text[i])) != std::tolower(uint8_t(prefix[i]))) return false;
  }
  return true;
}

fs::path make_temp_dir(const std::string& prefix, const fs::path& parent) {
  std::string pattern =
      ((parent.empty() ? fs::temp_directory_path() : parent) / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in place, so `pattern` is then the path of the
  // directory.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void remove_temp_dir(const fs::path& dir) {
  if (dir.empty() || std::getenv("KORVAN_KEEP_TEST_DIRS") != nullptr) return;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace korvan::testing
