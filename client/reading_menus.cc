#include "client/reading_menus.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/address_book.h"
#include "client/addresses.h"
#include "client/attachments.h"
#include "client/child_programs.h"
#include "client/compose.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/folder_chooser.h"
#include "client/folder_ops.h"
#include "client/format.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_list.h"
#include "client/message_stream.h"
#include "client/message_table.h"
#include "client/posting.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/folder_rewrite.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "client/text_fields.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"

namespace korvan {
namespace {

constexpr int kPathMax = 128;
constexpr int kFromMax = 128;
constexpr int kAliasNameMax = 60;

constexpr uint8_t kEnterKey = '\r';
constexpr uint8_t kTabKey = '\t';

constexpr char kAddressBook[] = "reserved.rc";

bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

int hide_flag() { return option1(kHideHeaderFields) ? 1 : 0; }

// The action menu of the carbon-copy folder shows whole headers: the hide
// option is off while it runs and the saved option word comes back on
// every way out.
class HeadersShown {
 public:
  explicit HeadersShown(bool active) : active_(active), saved_(g_settings.option_word1) {
    if (active_) g_settings.option_word1 &= uint16_t(~(1u << kHideHeaderFields));
  }
  ~HeadersShown() {
    if (active_) g_settings.option_word1 = saved_;
  }
  HeadersShown(const HeadersShown&) = delete;
  HeadersShown& operator=(const HeadersShown&) = delete;

 private:
  bool active_;
  uint16_t saved_;
};

std::string range_text(int first, int last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// A temporary file of ours, created exclusively (0600) and removed when the
// action that needed it ends, whichever way it ends.
class TempFile {
 public:
  explicit TempFile(const char* base) : file_(create_temp_file(&path_, base, dos::Mode::kText)) {
    if (!file_.ok()) {
      report_file_error(kFileCreate, path_.empty() ? g_paths.temp + base : path_);
      path_.clear();
    }
  }
  ~TempFile() {
    file_ = dos::File();
    if (!path_.empty()) dos::remove_file(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return !path_.empty(); }
  dos::File& file() { return file_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  dos::File file_;
};

// The print command for the file at `path`. A "%s" in the setting marks
// where the path goes; the setting comes from a user-edited file, so it
// goes through the checked formatter, which fills that one conversion and
// nothing else.
std::string print_command_line(const std::string& path) {
  const std::string command(g_settings.print_command,
                            strnlen(g_settings.print_command, sizeof g_settings.print_command - 1));
  if (contains_text(command.c_str(), "%s", 0)) return format_text(command, {path});
  return command + " " + path;
}

// An address that reserved.rc would read as something else: a keyword line
// ('*') or a comment (';', '#'). Control bytes have no place in a book line.
bool address_fits_book(const char* address) {
  if (address[0] == '*' || address[0] == '#' || address[0] == ';') return false;
  for (const char* p = address; *p != '\0'; ++p) {
    if (is_control(*p)) return false;
  }
  return true;
}

// Asks for the name under which the sender of `from` is added and appends
// its block. False ends the walk over the range: no address could be taken,
// the user pressed ESC, or the book could not be appended to (reported).
bool add_sender(const std::string& from, const std::string& book) {
  char name[kAliasNameMax + 1];
  extract_display_name(name, from.c_str(), kAliasNameMax);
  char item[kFromMax + 1];
  next_address_item(item, from.c_str(), kFromMax);
  char address[kFromMax + 1];
  if (!extract_mail_address(address, item)) return false;
  if (!address_fits_book(address)) {
    put_message(msg::kBadAddress, 1);
    put_outside_text(address, 1);
    return false;
  }
  // A ',' would split the alias name; control bytes from the mail are dropped.
  size_t kept = 0;
  for (size_t i = 0; name[i] != '\0'; ++i) {
    if (is_control(name[i])) continue;
    name[kept++] = name[i] == ',' ? '.' : name[i];
  }
  name[kept] = '\0';

  put_crlf();
  put_outside_text(address, 1);
  put_message(msg::kNameToAddPrompt, 0);
  if (input_line(name, kAliasNameMax, kInputEdit | kInputDoubleByte) == command_code::kEsc) {
    return false;
  }
  std::string block = "\n*";
  block += name[0] != '\0' ? std::string("alias ") + name : std::string("address");
  block += "\n";
  block += address;
  block += "\n\n";
  if (!dos::append_with_rollback(book, block, dos::Mode::kText)) {
    report_file_error(kFileAppend, book);
    return false;
  }
  return true;
}

// The From: value of each header of messages first..last, one sender at a
// time. A message whose header holds no address ends the walk.
void walk_senders(store::FolderReader& reader, int first, int last, const std::string& book) {
  int j = 0;
  bool in_range = false, in_header = false, from_field = false;
  char from[kFromMax + 1] = "";
  while (reader.next()) {
    if (reader.is_separator()) {
      from[0] = '\0';
      from_field = false;
      ++j;
      if (j == first) in_range = true;
      if (j == last + 1) return;
      in_header = in_range;
      continue;
    }
    // The tail of an over-long line is neither a field nor a continuation.
    if (!in_header || !reader.begins_line()) continue;
    const char* line = reader.piece();
    if (line[0] == '\n') {
      in_header = false;
      if (!add_sender(from, book)) return;
    } else if (is_blank(line[0])) {
      if (from_field) {
        const std::string longer = std::string(from) + " " + line;
        copy_field_text(from, longer.c_str(), kFromMax);
      }
    } else if (strncasecmp(line, "From:", 5) == 0) {
      copy_field_text(from, line + 5, kFromMax);
      from_field = true;
    } else {
      from_field = false;
    }
  }
}

void list_folder(const store::FolderRecord& folder) {
  const bool ccopy = std::strcmp(folder.name, store::kCcopy) == 0;
  list_folder_ranges(
      folder.name, folder.title, ccopy ? msg::kRecipientColumns : msg::kSenderColumns,
      [&](int first, int last) { message_action_menu(folder.name, folder.title, first, last); });
}

}  // namespace

void inbox_menu() {
  for (;;) {
    const Selection s =
        select_messages(store::kInbox, message(msg::kInboxTitle), "\t",
                        message(msg::kInboxListPrompt), message(msg::kSenderColumns), 0);
    if (s.first == 0) {
      put_message(msg::kNoMail, 1);
      put_crlf();
      return;
    }
    if (s.first == command_code::kEsc) return;
    if (is_command_code(s.first)) continue;
    message_action_menu(store::kInbox, message(msg::kInboxTitle), s.first, s.last);
  }
}

void folder_menu() {
  for (;;) {
    store::FolderRecord folder;
    const int chosen = choose_folder(&folder, message(msg::kChooseFolderPage), 0);
    if (chosen == command_code::kEsc) {
      put_crlf();
      return;
    }
    if (chosen == kChosenNewFolder || folder.name[0] == '\0') continue;
    list_folder(folder);
  }
}

void message_action_menu(const char* folder, const char* title, int first, int last) {
  const bool ccopy = std::strcmp(folder, store::kCcopy) == 0;
  const HeadersShown headers(ccopy);
  const std::string range = range_text(first, last);
  const int help = ccopy ? msg::kCcopyActionKeys : msg::kActionKeys;
  std::string keys = "pmst\r\x1b";
  keys += ccopy ? "o" : "rfda";
  if (g_voice_mode) keys += '?';

  for (;;) {
    put_crlf();
    put_message_format(msg::kSelectionHeading, 1, {shown_outside_text(title), range});
    if (!g_voice_mode) put_message(help, 1);
    put_message(msg::kKeyPrompt, 0);
    const uint8_t key = wait_for_key(keys.c_str());
    switch (key) {
      case kEnterKey:
        read_messages(folder, first, last);
        break;
      case 'p':
        print_messages(folder, first, last);
        break;
      case 's':
        save_messages_to_file(folder, first, last);
        break;
      case 'm': {
        store::FolderRecord target;
        if (choose_folder(&target, message(msg::kChooseTargetFolderPage), 0) !=
                command_code::kEsc &&
            target.name[0] != '\0' && move_messages(folder, first, last, target.name)) {
          return;
        }
        break;
      }
      case 't':
        if (move_messages(folder, first, last, store::kTrash)) return;
        break;
      case 'r':
      case 'f':
      case 'd':
        compose_messages(folder, Selection{first, last, 0}, static_cast<char>(key));
        break;
      case 'a':
        add_senders_to_address_book(folder, first, last);
        break;
      case 'o':
        // Once any was queued the menu ends: a second try would queue it twice.
        if (requeue_messages(folder, first, last) > 0) return;
        break;
      case '?':
        put_message(help, 1);
        break;
      case kEscKey:
        if (g_voice_mode) put_crlf();
        return;
      default:
        break;
    }
  }
}

int search_hit_menu(const char* folder, const char* title, int number) {
  std::string keys = "ps\t\r\x1b";
  if (g_voice_mode) keys += '?';
  for (;;) {
    put_crlf();
    put_message_format(msg::kSelectionHeading, 1,
                       {shown_outside_text(title), std::to_string(number)});
    if (!g_voice_mode) put_message(msg::kHitActionKeys, 1);
    put_message(msg::kKeyPrompt, 0);
    switch (wait_for_key(keys.c_str())) {
      case kEnterKey:
        read_messages(folder, number, number);
        break;
      case 'p':
        print_messages(folder, number, number);
        break;
      case 's':
        save_messages_to_file(folder, number, number);
        break;
      case '?':
        put_message(msg::kHitActionKeys, 1);
        break;
      case kTabKey:
        return command_code::kEmptyEnter;
      case kEscKey:
        return command_code::kEsc;
      default:
        break;
    }
  }
}

namespace {

// After reading inbox message `number`, whose header names attachments:
// asks whether to decode them, lets the user edit the switches, and runs
// the decoder on the viewed file.
void offer_attachment_decode(int number, const std::string& path, const std::string& switches) {
  put_message_format(msg::kAttachmentsFound, 1, {number});
  put_message(msg::kDecodeQuestion, 0);
  if (wait_for_key("yn") != 'y') return;
  put_message(msg::kDecodeSwitchesPrompt, 0);
  char edited[kAttachmentSwitchesMax + 1] = {};
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the zeroed field keeps its NUL
  std::memcpy(edited, switches.data(), std::min(switches.size(), kAttachmentSwitchesMax));
  if (input_line(edited, int(kAttachmentSwitchesMax), kInputEdit) == command_code::kEsc) return;
  decode_attachments(path, edited);
}

}  // namespace

void read_messages(const char* folder, int first, int last) {
  MessageStream stream;
  if (!stream.open(folder)) return;
  const int hide = hide_flag();
  for (int i = first; i <= last; ++i) {
    TempFile view("viewmsg");
    if (!view.ok()) return;
    const int extracted = stream.extract(i, view.file(), view.path(), hide);
    if (!view.file().close()) {
      if (extracted) report_file_error(kFileAppend, view.path());
      return;
    }
    if (!extracted || !run_viewer(view.path())) return;
    if (std::strcmp(folder, store::kInbox) == 0 && option1(kOfferAttachmentDecode) &&
        stream.has_attachments()) {
      offer_attachment_decode(i, view.path(), stream.attachment_switches());
    }
    set_message_status(folder, i, i, store::status::kRead);
  }
}

void print_messages(const char* folder, int first, int last) {
  TempFile print("print");
  if (!print.ok()) return;
  if (!print.file().close()) {
    report_file_error(kFileCreate, print.path());
    return;
  }
  if (!extract_messages(folder, first, last, print.path(), hide_flag())) return;
  run_command_line(print_command_line(print.path()).c_str());
  set_message_status(folder, first, last, store::status::kRead);
}

void save_messages_to_file(const char* folder, int first, int last) {
  put_crlf();
  char answer[kPathMax + 1];
  for (;;) {
    put_message(msg::kSaveAsPrompt, 0);
    const size_t n = strnlen(g_settings.default_directory, kPathMax);
    std::memcpy(answer, g_settings.default_directory, n);
    answer[n] = '\0';
    const int r = input_line(answer, kPathMax, kInputEdit | kInputDoubleByte);
    if (r == command_code::kEsc) return;
    if (r > 0 && r <= kPathMax) break;
  }
  const dos::HostPath target = dos::resolve_drive(answer);
  if (target.status != dos::Status::kOk) {
    put_message_format(msg::kInvalidDrive, 1, {std::string{dos::drive_letter(answer), ':'}});
    return;
  }
  const dos::FileInfo info = dos::file_info(target.path);
  if (info.status == dos::Status::kOk) {
    // Only a regular file that may be written is appended to: a directory
    // cannot be, and a FIFO or a device would take the mail elsewhere or
    // hang the client.
    if (!info.is_regular || !dos::is_writable(target.path)) {
      put_message(msg::kCannotSaveThere, 1);
      return;
    }
    put_message_format(msg::kAppendToExistingQuestion, 0, {answer});
    if (wait_for_key("yn") != 'y') return;
  } else if (dos::name_exists(target.path)) {
    // A symlink to nowhere: appending would create a file wherever it points.
    put_message(msg::kCannotSaveThere, 1);
    return;
  }
  if (extract_messages(folder, first, last, target.path, hide_flag())) {
    set_message_status(folder, first, last, store::status::kRead);
  }
}

void add_senders_to_address_book(const char* folder, int first, int last) {
  const std::string book = make_rc_path(kAddressBook);
  {
    dos::File in = dos::File::open_read(book, dos::Mode::kBinary);
    if (!in.ok()) {
      report_file_error(kFileOpen, book);
      return;
    }
  }
  // A 0x1A would end the book for every text-mode reader before the new
  // blocks.
  if (store::contains_ctrl_z(book) && !strip_ctrl_z(book)) return;

  const std::string data = make_mailbox_path(folder);
  store::FolderReader reader;
  if (reader.open(data) != dos::Status::kOk) {
    report_file_error(kFileOpen, data);
    return;
  }
  {
    dos::File out = dos::File::open_append(book, dos::Mode::kText);
    if (!out.ok() || !out.close()) {
      report_file_error(kFileAppend, book);
      return;
    }
  }
  walk_senders(reader, first, last, book);
  rebuild_address_index();
}

void empty_trash() {
  const std::string data = make_mailbox_path(store::kTrash);
  const std::string index = make_mailbox_path("trash.idx");
  // The index goes first: a data file emptied before its index would leave
  // list entries for messages that are gone.
  const bool ok = (dos::file_size64(index) == 0 || dos::truncate_file(index, 0)) &&
                  (dos::file_size64(data) == 0 || dos::truncate_file(data, 0));
  if (!ok) {
    put_message(msg::kCannotEmptyTrash, 1);
    put_crlf();
  }
}

}  // namespace korvan
