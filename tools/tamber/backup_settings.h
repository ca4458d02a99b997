// The settings of tamber, read from rc/tamber.rc below the home directory.
#pragma once

#include <cstdint>
#include <string>

namespace korvan::tamber {

inline constexpr char kSettingsName[] = "rc/tamber.rc";
// Lines of tamber.rc are read in pieces of this many bytes.
inline constexpr size_t kSettingsPieceSize = 999;
// Longest BackupDir value taken; the prefix adds its '/'.
inline constexpr int kBackupDirMax = 128;
inline constexpr int kPageLinesDefault = 20;
inline constexpr int kPageLinesMin = 10;
inline constexpr int kPageLinesMax = 50;
// Lines of a page that the heading and the prompt take.
inline constexpr int kPageFrameLines = 4;

enum SameName : int16_t { kSameNameAsk = 0, kSameNameAppend = 1, kSameNameRename = 2 };

struct BackupSettings {
  std::string backup_dir;  // ends in '/'; empty until set
  int16_t page_lines = kPageLinesDefault;
  int16_t same_name = kSameNameAsk;
};
extern BackupSettings g_backup_settings;

// Reads tamber.rc into g_backup_settings. 1 when loaded; 0 after its
// message: the file cannot be opened, a line is an illegal description, the
// backup directory is missing, is no directory, or is the folder directory
// (by name ignoring case, or by being the same directory however it is
// spelled).
int load_backup_settings();

}  // namespace korvan::tamber
