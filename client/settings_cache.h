// Home paths, the settings cache korvan.ini and the POP password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan {

inline constexpr size_t kSettingsCacheSize = 8764;
inline constexpr size_t kPasswordLength = 16;

// The three directories every path is formed in. Each is a directory
// followed by '/'; `folder` is empty when MBOX names no directory.
struct PathFormats {
  std::string home;
  std::string temp;
  std::string folder;
};
extern PathFormats g_paths;

// 1 ok; 0 KORVAN missing or unusable (reported).
int init_paths();
// 1 read; 0 no usable cache (missing, short, or damaged: nothing is taken).
int read_settings_cache();
// 1 written; 0 failed (reported; an existing cache is left as it was).
int write_settings_cache();
// Asks for the POP password into buf (at least 17 bytes). 1 typed; 0 ESC.
int prompt_password(char* buf);
// The stored form of the first 16 bytes of src into dst (21 bytes), or the
// clear text of a stored form: the transform is its own inverse and keeps
// a zero byte zero.
void scramble_password(const char* src, char* dst);
// The settings step of the start-up. 1 ok; 0 the start-up fails.
int load_settings(int forget_password);

}  // namespace korvan
