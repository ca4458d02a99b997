#include "client/options_menu.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/address_book.h"
#include "client/attachments.h"
#include "client/child_programs.h"
#include "client/commands.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/folder_chooser.h"
#include "client/folder_maintenance.h"
#include "client/folder_ops.h"
#include "client/message_list.h"
#include "client/message_table.h"
#include "client/password_change.h"
#include "client/reading_menus.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/settings_cache.h"
#include "client/signatures.h"
#include "client/store/records.h"
#include "client/text_fields.h"
#include "platform/console/console.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

constexpr int kMsgOptionsTitle = 12;
constexpr int kMsgOptionsHelp1 = 13;
constexpr int kMsgOptionsHelp2 = 14;
constexpr int kMsgPasswordKey = 15;
constexpr int kMsgSettingsTitle = 16;
constexpr int kMsgSettingsHelp = 17;
constexpr int kMsgChooseFolder = 23;
constexpr int kMsgChooseSearchFolder = 28;
constexpr int kMsgFolderPrompt = 30;
constexpr int kMsgKeyPrompt = 33;
constexpr int kMsgShellStarts = 35;
constexpr int kMsgShellEnded = 36;
constexpr int kMsgSenderColumns = 46;
constexpr int kMsgNoMail = 77;
constexpr int kMsgSwitchesPrompt = 100;
constexpr int kMsgSearchText = 139;
constexpr int kMsgSearching = 140;
constexpr int kMsgSearchHits = 141;
constexpr int kMsgSearchNoHit = 142;
constexpr int kMsgSearchAll = 143;
constexpr int kMsgHitAt = 144;
constexpr int kMsgPasswordChanged = 148;
constexpr int kMsgPasswordUnchanged = 149;
constexpr int kMsgShell = 198;
constexpr int kMsgUserMenuKey = 218;
constexpr int kMsgUserMenuTitle = 219;

constexpr uint8_t kEscKey = 0x1B;
constexpr int kStopped = command_code::kEsc;

constexpr int kSearchTextMax = 128;
// Pieces of at most 999 bytes, as the folder readers take them.
constexpr size_t kSearchPiece = 1000;
constexpr int kSwitchesMax = 30;
constexpr int kUtilityCommandMax = 128;
constexpr size_t kMaxUtilityKeys = 20;

constexpr char kUtilityName[] = "utility.rc";
constexpr char kFolderTable[] = "mbox.tbl";

std::string menu_keys(const char* fixed) {
  std::string keys = fixed;
  keys += char(kEscKey);
  if (g_voice_mode) keys += '?';
  return keys;
}

// --- utility.rc

enum class UtilitySection { kNone, kDisplay, kKeys };

// One whole line without its line end; false at the end of the file. A
// long line is not split: a tail piece taken as a line of its own would
// make its first byte a key and its text after a ':' a command.
bool read_utility_line(dos::File& file, std::string* line) {
  if (!dos::read_whole_line(file, line)) return false;
  if (line->back() == '\n') line->pop_back();
  // A CR left before the LF (a file written with CR CR LF) is part of the
  // line end, never a key or a command byte.
  while (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Calls `on_line(section, line)` for every line that is neither a comment
// nor a section line. False when the file cannot be opened.
template <typename F>
bool walk_utility_file(const std::string& path, F on_line) {
  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  if (!file.ok()) return false;
  UtilitySection section = UtilitySection::kNone;
  std::string line;
  while (read_utility_line(file, &line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (strcasecmp(line.c_str(), "*display") == 0 && line.size() == 8) {
      section = UtilitySection::kDisplay;
    } else if (strcasecmp(line.c_str(), "*keys") == 0 && line.size() == 5) {
      section = UtilitySection::kKeys;
    } else if (!on_line(section, line)) {
      break;
    }
  }
  return true;
}

bool is_utility_key(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u != 0 && u < 0x80;
}

// --- settings files

struct SettingsFile {
  char key;
  const char* name;
};
constexpr SettingsFile kSettingsFiles[] = {
    {'c', "config.rc"},  {'s', "signatur.rc"}, {'a', kAddressBookName},
    {'e', "encode.bat"}, {'d', "decode.bat"},
};

// A file that appeared counts as changed; one that is gone, or whose time
// stayed or went back, does not.
bool changed_by_editor(const dos::FileInfo& before, const dos::FileInfo& after) {
  if (after.status != dos::Status::kOk) return false;
  if (before.status != dos::Status::kOk) return true;
  return dos::mtime_later(after.mtime, before.mtime);
}

void reload_config() {
  // A config.rc that does not parse leaves the live settings as they were
  // (its faults have been shown); those are what the cache gets.
  parse_config_file();
  if (g_settings.pop_password[0] == '\0') {
    char typed[kPasswordLength + 1] = {};
    if (!prompt_password(typed)) {
      // No password, no mail: the run cannot go on.
      console::flush();
      std::exit(1);
    }
    std::memset(g_settings.pop_password, 0, sizeof g_settings.pop_password);
    std::memcpy(g_settings.pop_password, typed, std::strlen(typed));
    std::memset(typed, 0, sizeof typed);
  }
  write_settings_cache();
  select_console_output(int16_t(g_settings.machine_type));
}

void edit_settings_file(const SettingsFile& file) {
  const std::string path = make_rc_path(file.name);
  const dos::FileInfo before = dos::file_info(path);
  run_editor(path);
  if (!changed_by_editor(before, dos::file_info(path))) return;
  switch (file.key) {
    case 'c':
      reload_config();
      break;
    case 's':
      rebuild_signature_index();
      break;
    case 'a':
      rebuild_address_index();
      break;
    default:
      // The batch files are read only when they run.
      break;
  }
}

// --- attachment decoding

// A temporary file of this menu, removed on every way out.
class TempMessageFile {
 public:
  TempMessageFile() {
    dos::File file = create_temp_file(&path_, "temp", dos::Mode::kText);
    if (!file.ok() || !file.close()) {
      report_file_error(kFileCreate, path_.empty() ? g_paths.temp + "temp" : path_);
      if (file.ok()) dos::remove_file(path_);
      path_.clear();
    }
  }
  ~TempMessageFile() {
    if (!path_.empty()) dos::remove_file(path_);
  }
  TempMessageFile(const TempMessageFile&) = delete;
  TempMessageFile& operator=(const TempMessageFile&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The switches as the 30-character edit takes them: a double-byte
// character that does not fit whole is left out.
void fill_switches(char* buf, const std::string& switches) {
  size_t n = 0;
  while (n < switches.size()) {
    const size_t step = is_lead_byte(uint8_t(switches[n])) && n + 1 < switches.size() ? 2 : 1;
    if (n + step > size_t(kSwitchesMax)) break;
    n += step;
  }
  std::memcpy(buf, switches.data(), n);
  buf[n] = '\0';
}

void decode_selection(const store::FolderRecord& folder, int first, int last) {
  TempMessageFile temp;
  if (!temp.ok()) return;
  // Nothing is decoded from a file that was not written in full.
  if (!extract_messages(folder.name, first, last, temp.path(), 0)) return;
  std::string switches;
  read_attachment_switches(folder.name, first, &switches);
  put_message(kMsgSwitchesPrompt, 0);
  char edited[kSwitchesMax + 1];
  fill_switches(edited, switches);
  if (input_line(edited, kSwitchesMax, kInputEdit) == command_code::kEsc) return;
  decode_attachments(temp.path(), edited);
}

void list_for_decoding(const store::FolderRecord& folder) {
  for (;;) {
    const Selection s = select_messages(folder.name, folder.title, "", message(kMsgFolderPrompt),
                                        message(kMsgSenderColumns), 0);
    if (s.first == 0) {
      put_crlf();
      put_message(kMsgNoMail, 1);
      return;
    }
    if (s.first == command_code::kEsc) return;
    if (s.first >= command_code::kBase) continue;
    decode_selection(folder, s.first, s.last);
  }
}

// --- search

// 1 typed (into `text`); 0 ESC. The previous text is offered for editing
// and stays as it was after ESC.
int ask_search_text(char* text) {
  put_crlf();
  for (;;) {
    put_message(kMsgSearchText, 0);
    char edited[kSearchTextMax + 1];
    std::memcpy(edited, text, kSearchTextMax + 1);
    const int n = input_line(edited, kSearchTextMax, kInputEdit | kInputDoubleByte);
    if (n == command_code::kEsc) return 0;
    if (n > 0 && n <= kSearchTextMax) {
      std::memcpy(text, edited, kSearchTextMax + 1);
      return 1;
    }
  }
}

// Hits of a search_folder result, and whether the search was stopped.
int hits_of(int result, bool* stopped) {
  *stopped = result >= kStopped;
  return *stopped ? result - kStopped : result;
}

// The next whole record; false at the end (a short tail is no record).
bool read_record(dos::File& file, uint8_t* bytes, size_t size) {
  if (file.read(bytes, size) != size) return false;
  return true;
}

// The hits over every folder of the table, in table order; -1 when the
// table cannot be opened (reported).
int search_all_folders(const char* text) {
  const std::string path = make_mailbox_path(kFolderTable);
  dos::File table = dos::File::open_read(path, dos::Mode::kBinary);
  if (!table.ok()) {
    report_file_error(kFileOpen, path);
    return -1;
  }
  int hits = 0;
  uint8_t bytes[store::kFolderRecordSize];
  while (read_record(table, bytes, sizeof bytes)) {
    bool stopped = false;
    hits += hits_of(search_folder(store::decode_folder_record(bytes), text), &stopped);
    if (stopped) break;
  }
  table.close();
  return hits;
}

void show_main_help(bool user_menu, bool password) {
  put_message(kMsgOptionsHelp1, 1);
  put_message(kMsgOptionsHelp2, 1);
  if (user_menu) put_message(kMsgUserMenuKey, g_voice_mode ? 1 : 0);
  if (password) {
    put_message(kMsgPasswordKey, 1);
  } else if (user_menu && !g_voice_mode) {
    put_crlf();
  }
}

}  // namespace

int show_utility_display(const std::string& path) {
  return walk_utility_file(path,
                           [](UtilitySection section, const std::string& line) {
                             if (section == UtilitySection::kDisplay) put_text(line, 1);
                             return true;
                           })
             ? 1
             : 0;
}

int collect_utility_keys(std::string* keys, const std::string& path) {
  keys->clear();
  size_t count = 0;
  const bool opened = walk_utility_file(path, [&](UtilitySection section, const std::string& line) {
    if (section == UtilitySection::kKeys && is_utility_key(line[0])) {
      *keys += line[0];
      ++count;
    }
    return count < kMaxUtilityKeys;
  });
  if (!opened) {
    keys->clear();
    return -1;
  }
  *keys += char(kEscKey);
  if (g_voice_mode) *keys += '?';
  return int(count);
}

std::string find_utility_command(char key, const std::string& path) {
  std::string command;
  walk_utility_file(path, [&](UtilitySection section, const std::string& line) {
    if (section != UtilitySection::kKeys || line[0] != key) return true;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return true;
    char cleaned[kUtilityCommandMax + 1];
    copy_field_text(cleaned, line.c_str() + colon + 1, kUtilityCommandMax);
    command = cleaned;
    return false;
  });
  return command;
}

void utility_menu() {
  const std::string path = make_rc_path(kUtilityName);
  for (;;) {
    put_message(kMsgUserMenuTitle, 1);
    if (!g_voice_mode && !show_utility_display(path)) return;
    std::string keys;
    if (collect_utility_keys(&keys, path) <= 0) return;
    put_message(kMsgKeyPrompt, 0);
    const uint8_t key = wait_for_key(keys.c_str());
    if (key == kEscKey) return;
    if (key == '?') {
      show_utility_display(path);
      continue;
    }
    // A key without a command runs nothing: the runner refuses the empty
    // line and says so.
    run_command_line(find_utility_command(char(key), path).c_str());
    put_crlf();
  }
}

int search_folder(const store::FolderRecord& folder, const char* text) {
  const std::string path = make_mailbox_path(folder.name);
  if (file_size(path) == 0) return 0;
  put_crlf();
  put_message_format(kMsgSearching, 1, {folder.title});
  const int ignore_case = option1(kIgnoreCaseSearch) ? 1 : 0;
  int number = 1;
  int hits = 0;
  for (;;) {
    // The file is opened again after every hit: the hit menu may read and
    // mark the folder in between.
    dos::File data = dos::File::open_read(path, dos::Mode::kText);
    if (!data.ok()) {
      report_file_error(kFileOpen, path);
      return hits + kStopped;
    }
    seek_to_message(data, number);
    bool hit = false;
    bool line_start = true;
    char piece[kSearchPiece];
    while (size_t n = data.read_line(piece, sizeof piece)) {
      const bool ends_line = piece[n - 1] == '\n';
      // Only a piece that begins a line can be a separator.
      if (line_start && is_separator_line(piece)) {
        ++number;
      } else if (contains_text(piece, text, ignore_case)) {
        hit = true;
        break;
      }
      line_start = ends_line;
    }
    data.close();
    if (!hit) return hits;
    ++hits;
    put_crlf();
    put_message_format(kMsgHitAt, 1, {number});
    if (search_hit_menu(folder.name, folder.title, number) == command_code::kEsc) {
      return hits + kStopped;
    }
    ++number;
  }
}

void search_folders() {
  char text[kSearchTextMax + 1] = {};
  for (;;) {
    store::FolderRecord folder;
    const int chosen = choose_folder(&folder, message(kMsgChooseSearchFolder),
                                     kChooseUserFoldersOnly | kChooseEnterMeansAll);
    if (chosen == command_code::kEsc) return;
    const bool all = chosen == command_code::kEmptyEnter;
    if (!all && chosen >= command_code::kBase) continue;
    if (all) {
      put_crlf();
      put_message(kMsgSearchAll, 1);
    }
    if (!ask_search_text(text)) continue;
    int hits;
    if (all) {
      hits = search_all_folders(text);
      if (hits < 0) return;
    } else {
      bool stopped = false;
      hits = hits_of(search_folder(folder, text), &stopped);
    }
    put_crlf();
    if (hits > 0) {
      put_message_format(kMsgSearchHits, 1, {text, hits});
    } else {
      put_message(kMsgSearchNoHit, 1);
    }
    if (g_voice_mode) put_crlf();
  }
}

void decode_attachment_menu() {
  for (;;) {
    store::FolderRecord folder;
    const int chosen = choose_folder(&folder, message(kMsgChooseFolder), kChooseUserFoldersOnly);
    if (chosen == command_code::kEsc) return;
    if (chosen >= command_code::kBase || folder.name[0] == '\0') continue;
    list_for_decoding(folder);
  }
}

void edit_settings_file_menu() {
  const std::string keys = menu_keys("csaed");
  for (;;) {
    put_crlf();
    put_message(kMsgSettingsTitle, 1);
    if (!g_voice_mode) put_message(kMsgSettingsHelp, 1);
    put_message(kMsgKeyPrompt, 0);
    const uint8_t key = wait_for_key(keys.c_str());
    put_crlf();
    if (key == kEscKey) return;
    if (key == '?') {
      put_message(kMsgSettingsHelp, 1);
      continue;
    }
    for (const SettingsFile& file : kSettingsFiles) {
      if (file.key == char(key)) edit_settings_file(file);
    }
  }
}

void options_menu() {
  for (;;) {
    const bool user_menu = file_size(make_rc_path(kUtilityName)) != 0;
    const bool password = option1(kOfferPasswordChange);
    std::string keys = "eftsrd";
    keys += char(kEscKey);
    if (user_menu) keys += 'u';
    if (password) keys += 'p';
    if (g_voice_mode) keys += '?';

    put_crlf();
    put_message(kMsgOptionsTitle, 1);
    if (!g_voice_mode) {
      put_crlf();
      show_main_help(user_menu, password);
    }
    put_message(kMsgKeyPrompt, 0);
    const uint8_t key = wait_for_key(keys.c_str());
    put_crlf();
    switch (key) {
      case 'e':
        edit_settings_file_menu();
        break;
      case 'f':
        folder_maintenance_menu();
        break;
      case 't':
        empty_trash();
        break;
      case 's':
        search_folders();
        break;
      case 'r':
        decode_attachment_menu();
        break;
      case 'd':
        // The command interpreter alone: an interactive shell until the user
        // leaves it.
        put_crlf();
        put_message(kMsgShellStarts, 1);
        run_command_line(message(kMsgShell));
        put_crlf();
        put_message(kMsgShellEnded, 1);
        break;
      case 'u':
        utility_menu();
        break;
      case 'p':
        put_message(change_password() == 1 ? kMsgPasswordChanged : kMsgPasswordUnchanged, 1);
        break;
      case '?':
        show_main_help(user_menu, password);
        break;
      case kEscKey:
        return;
      default:
        break;
    }
  }
}

}  // namespace korvan
