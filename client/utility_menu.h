// The user menu of utility.rc. Lines beginning with '#' or ';' and empty
// lines are comments everywhere. A line "*display" (any case, nothing else
// on it) starts the lines shown as the menu; "*keys" starts the key lines,
// whose first byte (below 0x80) is a key and whose text after the first ':'
// is the command of that key.
#pragma once

#include <string>

namespace korvan {

inline constexpr char kUtilityName[] = "utility.rc";

void utility_menu();

// Shows the display section. 1, or 0 when the file cannot be opened.
int show_utility_display(const std::string& path);
// The keys of the key sections (at most 20, in file order) followed by
// ESC, and by '?' in voice mode. The number of keys, or -1 when the file
// cannot be opened (`keys` then empty).
int collect_utility_keys(std::string* keys, const std::string& path);
// The command of the first key line that begins with `key` and holds a
// ':', cleaned and at most 128 bytes; empty when there is none (or the
// file cannot be opened).
std::string find_utility_command(char key, const std::string& path);

}  // namespace korvan
