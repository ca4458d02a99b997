/*
 * Lets the user pick a user folder, then message ranges in it, and hands each range to the
 * decoder. A range is first extracted to a temporary file; the switches stored with its first
 * message are then offered for editing, and the file and the edited switches go to
 * decode_attachments. ESC at the switches drops the range, and ESC at the folder chooser ends the
 * menu.
 */
#include "client/decode_menu.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "client/attachments.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/folder_chooser.h"
#include "client/folder_ops.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_list.h"
#include "client/message_table.h"
#include "client/store/records.h"
#include "platform/dos/fs.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

constexpr int kSwitchesMax = 30;

// A temporary file of this menu, removed on every way out.
class TempMessageFile {
 public:
  // The file is created and closed at once, since the later steps take its path. On failure path_
  // is cleared, which makes ok() false and leaves the destructor nothing to remove.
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
  // A copy would remove the same file a second time, perhaps while the other object still needs
  // it.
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
    // With 29 single bytes taken, a double-byte character would make 31, over the limit of 30, so
    // the copy stops at 29. A lead byte that ends the string counts as one byte.
    const size_t step = dos::is_sjis_lead(uint8_t(switches[n])) && n + 1 < switches.size() ? 2 : 1;
    if (n + step > size_t(kSwitchesMax)) break;
    n += step;
  }
  std::memcpy(buf, switches.data(), n);
  buf[n] = '\0';
}

// One set of switches, that of message `first`, serves the whole range.
void decode_selection(const store::FolderRecord& folder, int first, int last) {
  TempMessageFile temp;
  if (!temp.ok()) return;
  // Nothing is decoded from a file that was not written in full.
  if (!extract_messages(folder.name, first, last, temp.path(), 0)) return;
  std::string switches;
  read_attachment_switches(folder.name, first, &switches);
  put_message(msg::kDecodeSwitchesPrompt, 0);
  char edited[kSwitchesMax + 1];
  fill_switches(edited, switches);
  if (input_line(edited, kSwitchesMax, kInputEdit) == command_code::kEsc) return;
  decode_attachments(temp.path(), edited);
}

void list_for_decoding(const store::FolderRecord& folder) {
  list_folder_ranges(folder.name, folder.title, msg::kSenderColumns,
                     [&](int first, int last) { decode_selection(folder, first, last); });
}

}  // namespace

void decode_attachment_menu() {
  for (;;) {
    store::FolderRecord folder;
    const int chosen =
        choose_folder(&folder, message(msg::kChooseFolderPage), kChooseUserFoldersOnly);
    if (chosen == command_code::kEsc) return;
    // Command codes other than ESC, and a record without a file name, bring the chooser up again.
    if (is_command_code(chosen) || folder.name[0] == '\0') continue;
    list_for_decoding(folder);
  }
}

}  // namespace korvan
