// The settings cache korvan.ini: the settings record and the message table
// in one file, read at start-up in place of the two text files.
#pragma once

#include <cstddef>

namespace korvan {

inline constexpr size_t kSettingsCacheSize = 8764;
inline constexpr char kSettingsCacheName[] = "korvan.ini";

enum class SettingsCacheState { kMissing, kUnusable, kRead };
// Reads korvan.ini into the live settings and message table, but only a
// cache that is whole (exactly its size, of this format, every field inside
// its bounds); otherwise nothing is taken and the state says why.
SettingsCacheState load_settings_cache();
// 1 read; 0 no usable cache (missing, short, or damaged: nothing is taken).
int read_settings_cache();
// 1 written; 0 failed (reported; an existing cache is left as it was).
int write_settings_cache();

}  // namespace korvan
