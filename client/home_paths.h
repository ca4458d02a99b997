// The three directories every path of the client is formed in, taken from
// KORVAN, TMP and MBOX.
#pragma once

#include <string>

namespace korvan {

// Each is a directory followed by '/'; `folder` is empty when MBOX names no
// directory.
struct PathFormats {
  std::string home;
  std::string temp;
  std::string folder;
};
extern PathFormats g_paths;

// 1 ok; 0 KORVAN missing or unusable (reported).
int init_paths();

}  // namespace korvan
