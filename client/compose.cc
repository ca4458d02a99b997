/*
 * Builds a mail draft as a text file, line by line, from prompts, settings and the answered
 * message, then passes its path to the editor and to the posting hook of the build variant.
 * compose_messages runs one of two loops: new messages, or a folder range whose messages are each
 * extracted to a temporary file that create_draft reads back. create_draft closes the draft on
 * success and failure alike, since the later steps work by path. A new draft is deleted once
 * posted or abandoned; one kept or refused by the hook stays, and the next round of new messages
 * offers it again.
 */
#include "client/compose.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "client/address_book.h"
#include "client/address_chooser.h"
#include "client/addresses.h"
#include "client/build_variant.h"
#include "client/code_conversion.h"
#include "client/dates.h"
#include "client/draft_edit.h"
#include "client/file_routines.h"
#include "client/folder_ops.h"
#include "client/header_decoder.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/outbox_menu.h"
#include "client/posting.h"
#include "client/settings.h"
#include "client/signatures.h"
#include "client/store/records.h"
#include "client/text_fields.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"

namespace korvan {
namespace {

constexpr char kDraftBase[] = "draft";
constexpr char kAnsweredBase[] = "refdata";
// Has to match the names made from kDraftBase, or recover_leftover_drafts would not find them.
// Names made from kAnsweredBase do not match, so a copy of an answered message is not offered as a
// draft.
constexpr char kDraftPattern[] = "draft.???";

constexpr size_t kLineCapacity = 1000;
constexpr int kTypedTextMax = 100;
constexpr int kFileNameMax = 128;
constexpr int kSubjectMax = 100;
// 4 bytes of "Re: " and 96 of the subject make 100, which is kSubjectMax.
constexpr int kReplySubjectTail = 96;
constexpr int kDateMax = 128;
constexpr int kMessageIdMax = 128;
constexpr int kDisplayNameMax = 60;
// A joined field value; the work buffer holds 2000 bytes.
constexpr int kFieldValueMax = 1999;
// A reply address is never cut (a cut address is another address); one
// longer than this does not fit a draft line and is refused.
constexpr size_t kReplyAddressMax = 900;
constexpr size_t kAttributionMax = 131;
constexpr uint64_t kDraftReserve = 25000;
// The length of "To:", already on the line when the first chosen address is added.
constexpr int kToColumn = 3;

// Drops the whole run of CR and LF at the end, not just one pair: "a\r\r\n" gives "a".
std::string without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

// Drops every control byte but TAB, and DEL. No Shift_JIS trail byte lies
// in that range, so no character is broken.
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a Shift_JIS byte such as 0x89 is negative and would pass for a control
    // byte without this cast.
    const auto b = uint8_t(c);
    if ((b < 0x20 && c != '\t') || b == 0x7F) continue;
    out += c;
  }
  return out;
}

// A received header line as it may stand in a draft: its control bytes
// dropped, ending in exactly one line end.
std::string clean_header_line(std::string_view line) {
  return without_controls(without_line_end(line)) + "\n";
}

// A header value of the answered message, MIME-decoded and converted when
// `decode` is set, with no control byte left.
std::string received_value(std::string_view raw, int max, bool decode) {
  std::string text(raw);
  // Decoding comes before the removal of control bytes for two reasons: an encoded word can itself
  // hold CR LF, and ISO-2022-JP switches character sets with ESC (0x1B), which without_controls
  // would take away before the conversion could use it.
  if (decode) text = iso2022jp_to_sjis(decode_header_words(text, DecodedControls::kDrop));
  return field_text(without_controls(text), max);
}

// Cut to at most `max` bytes without splitting a double-byte character.
std::string cut_text(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  // When the first byte to be dropped is a trail byte, its lead byte would stay behind as the last
  // one, so that goes as well: with max 131 and a character at bytes 130 and 131, 130 bytes are
  // kept.
  if (n > 0 && is_double_byte_trail(text.c_str(), n)) --n;
  text.resize(n);
  return text;
}

bool write(dos::File& file, std::string_view text) { return file.write(text); }

// Closes an abandoned draft; 0 for the caller to return.
int abandon(dos::File& draft) {
  // The file itself stays on disk; the callers of create_draft delete it by path through
  // report_abandoned.
  draft.close();
  return 0;
}

bool is_answer_mode(char mode) { return mode == 'r' || mode == 'f' || mode == 'd'; }

const char* default_subject(char mode) {
  switch (mode) {
    case 'r':
      return "Reply message";
    case 'f':
      return "Forward message";
    case 'd':
      return "Duplicate message";
    default:
      return "New message";
  }
}

// The To: line of a new message or a forward: typed, or chosen from the
// address book when nothing was typed. 1 written; 0 abandoned.
int write_chosen_recipients(dos::File& draft) {
  char typed[kTypedTextMax + 1] = {};
  put_message(msg::kToPrompt, 0);
  if (input_line(typed, kTypedTextMax, kInputDoubleByte) == command_code::kEsc) return 0;
  if (typed[0] != '\0') {
    write(draft, std::string("To: ") + typed + "\n");
    return 1;
  }
  write(draft, "To:");
  int column = kToColumn;
  // Every pass adds to the same To: line, and column carries the position from one choice to the
  // next. The line end is written only after a choice that does not ask for more.
  for (int choices = 0;; ++choices) {
    const Selection chosen = select_address_entries(choices);
    // Part of the To: line may already be in the draft; returning 0 makes the caller drop the
    // whole file.
    if (chosen.first == command_code::kEsc) return 0;
    if (!write_selected_addresses(chosen, draft, &column)) return 0;
    if (!chosen.more) break;
  }
  write(draft, "\n");
  return 1;
}

// The body of a new message: an inserted file when the user asks for one.
// 1 go on; 0 the draft is given up.
int offer_file_insertion(dos::File& draft) {
  put_crlf();
  put_message(msg::kInsertFileQuestion, 0);
  if (wait_for_key("yn") != 'y') return 1;
  for (;;) {
    // ESC at the file name also counts as success, so it goes on with nothing inserted. Only a
    // failed insertion leads to the question whether to give up; any answer but 'y' asks for a
    // file name again.
    if (insert_file_into_draft(draft)) return 1;
    put_crlf();
    put_message(msg::kGiveUpQuestion, 0);
    if (wait_for_key("yn") == 'y') return 0;
  }
}

// The word for "none" comes from the message table and is compared without regard to case, unlike
// the section names in copy_header_section, which must match exactly.
bool section_is_wanted() {
  const char* name = g_settings.header_section_name;
  return name[0] != '\0' && strcasecmp(name, message(msg::kNoneWord)) != 0;
}

// Tells the caller what became of the file. After kPosted the caller has to delete it; after kKept
// (no posting hook) and kFailed (the hook refused) it stays for a later run; after kAbandoned it
// is already gone.
enum class Finish { kPosted, kKept, kFailed, kAbandoned };

// Edits the written draft until it is valid, then signs and posts it. A
// draft given up in the editor is deleted; one not posted stays.
Finish edit_sign_and_post(const std::string& path) {
  if (!edit_draft_until_valid(path)) {
    put_crlf();
    put_message(msg::kComposeAbandoned, 1);
    dos::remove_file(path);
    return Finish::kAbandoned;
  }
  // Checked before the signature question, so a build that cannot post does not ask for a
  // signature it has no use for.
  if (build_variant().post_draft_to_outbox == nullptr) return Finish::kKept;
  const int signature = option1(kChooseSignature) ? select_signature() : 0;
  if (!build_variant().post_draft_to_outbox(path, signature)) {
    put_crlf();
    put_message(msg::kComposeAbandoned, 1);
    return Finish::kFailed;
  }
  return Finish::kPosted;
}

void report_abandoned(const std::string& draft_path) {
  put_crlf();
  put_message(msg::kComposeAbandoned, 1);
  // An empty path means that no draft was created, so there is nothing to delete.
  if (!draft_path.empty()) dos::remove_file(draft_path);
}

void compose_new_messages() {
  for (;;) {
    // Has to come before the new draft is created: that file matches the same pattern and would be
    // offered as a leftover. As it runs in every round, a draft left by an earlier session is
    // offered before anything new is written.
    recover_leftover_drafts();
    if (build_variant().outbox_menu != nullptr && !build_variant().outbox_menu('n')) return;
    std::string path;
    dos::File draft = create_temp_file(&path, kDraftBase, dos::Mode::kText);
    if (!draft.ok()) {
      report_file_error(kFileCreate, path);
      report_abandoned("");
      return;
    }
    if (!create_draft(draft, "", 'n')) {
      report_abandoned(path);
      return;
    }
    // Ends the loop without touching the file, which is either deleted already or meant to stay.
    if (edit_sign_and_post(path) != Finish::kPosted) return;
    dos::remove_file(path);
    // Without the outbox screen there is nothing to ask for the next one.
    if (build_variant().outbox_menu == nullptr) return;
  }
}

// Answers message `number` of the folder. 1 go on with the range; 0 stop.
int answer_message(const char* folder, int number, char mode) {
  std::string answered_path;
  dos::File answered = create_temp_file(&answered_path, kAnsweredBase, dos::Mode::kText);
  if (!answered.ok()) {
    report_file_error(kFileCreate, answered_path);
    return 0;
  }
  // Creating the file claims its name; extract_messages then fills it by path, so the handle is
  // not needed.
  answered.close();
  if (!extract_messages(folder, number, number, answered_path, 0)) {
    dos::remove_file(answered_path);
    return 0;
  }
  std::string path;
  dos::File draft = create_temp_file(&path, kDraftBase, dos::Mode::kText);
  if (!draft.ok()) {
    report_file_error(kFileCreate, path);
    report_abandoned("");
    dos::remove_file(answered_path);
    return 0;
  }
  const int written = create_draft(draft, answered_path, mode);
  // Whatever was wanted from the answered message is in the draft by now. Deleting the copy before
  // the result is looked at covers success and failure with one call.
  dos::remove_file(answered_path);
  if (!written) {
    report_abandoned(path);
    return 0;
  }
  switch (edit_sign_and_post(path)) {
    case Finish::kPosted:
      dos::remove_file(path);
      // The status letter is the mode in upper case: 'r' - 'a' + 'A' is 'R'. It is set only after
      // posting, so a message whose answer was not sent keeps its old status.
      set_message_status(folder, number, number, char(mode - 'a' + 'A'));
      return 1;
    case Finish::kKept:
      // Not posted, so not marked: the draft waits in the temporary
      // directory and the rest of the range is still answered.
      return 1;
    // kFailed and kAbandoned both stop the range: the messages after this one are neither answered
    // nor marked.
    default:
      return 0;
  }
}

int folder_message_count(const char* folder) {
  const uint32_t size = file_size(make_mailbox_path(std::string(folder) + ".idx"));
  // The index holds one record of fixed size per message, so the count needs no reading. An
  // incomplete record at the end is not counted.
  return int(size / store::kIndexRecordSize);
}

}  // namespace

const char* skip_blanks(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  return text;
}

void make_reply_subject(char* out, const char* subject) {
  char copy[kSubjectMax + 1];
  copy_field_text(copy, subject, kSubjectMax);
  // Comparing three bytes, colon included, keeps "RE: plan" as it is but turns "Review" into "Re:
  // Review". A reply to a reply thus does not pile up prefixes.
  if (copy[0] == '\0' || strncasecmp(copy, "Re:", 3) == 0) {
    std::memcpy(out, copy, std::strlen(copy) + 1);
    return;
  }
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): copy_field_text ends the text
  std::memcpy(out, "Re: ", 4);
  // Takes the original subject, not the copy, and leaves room for the prefix: 120 bytes of 'x'
  // give "Re: " and 96 of them, 100 bytes and the terminator in the 101 of `out`.
  copy_field_text(out + 4, subject, kReplySubjectTail);
}

int read_answered_headers(const std::string& path, AnsweredHeaders* headers) {
  *headers = AnsweredHeaders{};
  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  if (!file.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  // The field whose value is still being gathered. From:, Reply-To: and Subject: may go on over
  // folded lines and are decoded as a whole; Date: and Message-Id: are taken from their first
  // line, undecoded, so they need no state here.
  enum class Field { kNone, kFrom, kReplyTo, kSubject };
  Field pending = Field::kNone;
  std::string value, from, reply_to, subject;
  bool has_reply_to = false;
  // A field is complete once a line follows that does not continue it.
  auto complete = [&] {
    // With nothing pending the call does nothing, which lets the loop call it before each new
    // field and once more at the end. A field that occurs twice keeps its last value.
    if (pending == Field::kNone) return;
    const std::string text = received_value(value, kFieldValueMax, true);
    (pending == Field::kFrom ? from : pending == Field::kReplyTo ? reply_to : subject) = text;
    pending = Field::kNone;
  };
  std::string line;
  while (dos::read_whole_line(file, &line)) {
    // A leading blank or TAB continues the line before. After a field that is not gathered, the
    // continuation is skipped with it.
    if (is_blank(line[0])) {
      // Folded lines join without their line ends, so encoded words on
      // both sides of a fold decode as neighbours.
      if (pending != Field::kNone) value += without_line_end(line);
      continue;
    }
    complete();
    if (line == "\n") break;
    const std::string_view text = line;
    if (starts_with_ignoring_case(text, "From:")) {
      pending = Field::kFrom;
      // The offset is the length of the name with its colon: 5 here, then 9, 8, 5 and 11 below.
      value = without_line_end(text.substr(5));
    } else if (starts_with_ignoring_case(text, "Reply-To:")) {
      pending = Field::kReplyTo;
      has_reply_to = true;
      value = without_line_end(text.substr(9));
    } else if (starts_with_ignoring_case(text, "Subject:")) {
      pending = Field::kSubject;
      value = without_line_end(text.substr(8));
    } else if (starts_with_ignoring_case(text, "Date:")) {
      headers->date = received_value(text.substr(5), kDateMax, false);
    } else if (starts_with_ignoring_case(text, "Message-Id:")) {
      headers->message_id = received_value(text.substr(11), kMessageIdMax, false);
    }
  }
  // Needed when the message ends without the empty line after its header: the last field would
  // otherwise be lost.
  complete();
  file.close();

  const std::string& address = (has_reply_to && !reply_to.empty()) ? reply_to : from;
  // The address was cut to at most 1999 bytes before, far above this limit of 900, so one that was
  // cut there is still recognised as too long. The flag is left to create_draft, because a forward
  // does not use the address.
  if (address.size() > kReplyAddressMax) {
    headers->address_too_long = true;
  } else {
    headers->reply_address = address;
  }
  char name[kDisplayNameMax + 1];
  // Taken from From: even when the answer goes to Reply-To:, since the attribution names who wrote
  // the message.
  extract_display_name(name, from.c_str(), kDisplayNameMax);
  headers->display_name = name;
  char reply_subject[kSubjectMax + 1];
  // The mode is not known here, so the subject of a forward gets "Re: " as well.
  make_reply_subject(reply_subject, subject.c_str());
  headers->subject = reply_subject;
  return 1;
}

int copy_header_section(dos::File& draft) {
  const std::string path = make_rc_path("config.rc");
  dos::File config = dos::File::open_read(path, dos::Mode::kText);
  if (!config.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  constexpr int kSectionNameMax = 20;
  bool inside = false;
  std::string line;
  while (dos::read_whole_line(config, &line)) {
    // Tested first, so that comment lines inside the wanted section do not end up in the mail.
    if (is_comment_line_char(line[0])) continue;
    if (line[0] == ':') {
      // The next section line ends the copying. A second section of the same name further down is
      // therefore not read.
      if (inside) break;
      inside = field_text(std::string_view(line).substr(1), kSectionNameMax) ==
               g_settings.header_section_name;
      continue;
    }
    // A last line without a line end gets one, or the X-Attachments: line would be glued to it.
    if (inside) write(draft, line.back() == '\n' ? line : line + "\n");
  }
  config.close();
  return 1;
}

int insert_file_into_draft(dos::File& draft) {
  char name[kFileNameMax + 1] = {};
  // The prompt starts with the default directory for the user to extend. At most 128 bytes go into
  // a zeroed buffer of 129, so the text stays terminated.
  std::memcpy(name, g_settings.default_directory,
              strnlen(g_settings.default_directory, kFileNameMax));
  put_message(msg::kInsertFilePrompt, 0);
  if (input_line(name, kFileNameMax, kInputEdit | kInputDoubleByte) == command_code::kEsc) {
    return 1;
  }
  const std::string path = dos::normalise_path(name);
  // Measured on the drive of the draft, where the copy will go, not on the drive of the inserted
  // file.
  if (file_size(path) > drive_free_bytes(draft.path())) {
    put_message(msg::kDiskSpaceShort, 1);
    return 0;
  }
  const dos::FileInfo info = dos::file_info(path);
  dos::File file;
  // Anything but a regular file is not even opened, since opening or reading a pipe or a device
  // could block. The File then stays unopened, and the check below reports it like a file that
  // cannot be opened.
  if (info.status == dos::Status::kOk && info.is_regular) {
    file = dos::File::open_read(path, dos::Mode::kText);
  }
  if (!file.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  // A line longer than this buffer comes in several pieces, which are written one after the other
  // and so join again in the draft. A last line without a line end is copied as it is.
  char piece[kLineCapacity];
  while (size_t n = file.read_line(piece, sizeof piece)) draft.write(piece, n);
  file.close();
  return 1;
}

int write_subject_header(dos::File& draft, std::string* subject, char mode) {
  if (mode == 'n') {
    char typed[kTypedTextMax + 1] = {};
    put_crlf();
    put_message(msg::kSubjectPrompt, 0);
    if (input_line(typed, kTypedTextMax, kInputDoubleByte) == command_code::kEsc) return 0;
    *subject = typed;
  }
  // In mode n plain Enter at the prompt gives "New message"; an answered message without a subject
  // gives, for a reply, "Reply message".
  if (subject->empty()) *subject = default_subject(mode);
  write(draft, "Subject: " + *subject + "\n");
  return 1;
}

int write_quoted_message(dos::File& draft, const std::string& answered_path,
                         const std::string& short_date, const std::string& display_name,
                         char mode) {
  dos::File answered = dos::File::open_read(answered_path, dos::Mode::kText);
  if (!answered.ok()) {
    report_file_error(kFileOpen, answered_path);
    return 0;
  }
  const int attribution = mode == 'r'   ? msg::kReplyAttribution
                          : mode == 'f' ? msg::kForwardAttribution
                                        : msg::kReplyToAllAttribution;
  const char* text = message(attribution);
  // A text without %s is used literally, with no name put in.
  const std::string first =
      contains_text(text, "%s", 0) ? format_text(text, {display_name}) : std::string(text);
  write(draft, cut_text(first, kAttributionMax) + "\n");
  if (option2(kSecondAttribution)) {
    // The order of the values is fixed, date before name: "(%s, %s)" gives "( 5 Jan 10:00, name)".
    const std::string second =
        format_text(message(msg::kSecondAttribution), {short_date, display_name});
    write(draft, cut_text(second, kAttributionMax) + "\n");
  }

  // Replies and duplicates are always prefixed; for a forward the option decides.
  const bool prefixed = mode != 'f' || option2(kQuoteForward);
  const std::string prefix(g_settings.quote_prefix,
                           strnlen(g_settings.quote_prefix, sizeof g_settings.quote_prefix - 1));
  bool in_header = true;
  bool hidden = false;
  std::string line;
  while (dos::read_whole_line(answered, &line)) {
    if (in_header) {
      // The empty line that ends the header clears `hidden` and is itself written, so the quoted
      // text begins with a line holding just the prefix even when no header line was quoted.
      if (line == "\n") {
        in_header = false;
        hidden = false;
      } else if (!option2(kQuoteHeaderLines)) {
        hidden = true;
      } else if (!is_blank(line[0])) {
        // Decided at the first line of a field. A folded line does not get here and keeps the
        // value, so it is shown or hidden together with its field.
        hidden = option1(kHideHeaderFields) && is_filtered_header(line.c_str());
      }
    }
    if (hidden) continue;
    write(draft, prefixed ? prefix + line : line);
  }
  answered.close();
  return 1;
}

int write_group_recipients(dos::File& draft, const std::string& answered_path,
                           const std::string& reply_address) {
  dos::File answered = dos::File::open_read(answered_path, dos::Mode::kText);
  if (!answered.ok()) {
    report_file_error(kFileOpen, answered_path);
    return 0;
  }
  // Gathered in memory, because whether a To: line has to be put in front is known only after the
  // whole header has been read.
  std::string lines;
  bool has_to = false;
  bool has_cc = false;
  bool copying = false;
  std::string line;
  while (dos::read_whole_line(answered, &line)) {
    if (line == "\n") break;
    const std::string clean = clean_header_line(line);
    if (is_blank(line[0])) {
      // A folded line belongs to the field above it, so it is copied only if that field was.
      if (copying) lines += clean;
      continue;
    }
    copying = false;
    size_t name_length = 0;
    if (starts_with_ignoring_case(clean, "Cc:")) {
      has_cc = copying = true;
      lines += clean;
    } else if (starts_with_ignoring_case(clean, "To:")) {
      name_length = 3;
    } else if (starts_with_ignoring_case(clean, "Apparently-To:")) {
      name_length = 14;
    }
    if (name_length == 0) continue;
    has_to = copying = true;
    lines += "To:";
    if (!reply_address.empty()) lines += " " + reply_address + ",\n";
    const char* rest = skip_blanks(clean.c_str() + name_length);
    // skip_blanks also passes over the line end, so `rest` is empty when the field has no text on
    // its first line. The line then needs an end only if no reply address has supplied one.
    if (*rest != '\0') {
      lines += std::string(" ") + rest;
    } else if (reply_address.empty()) {
      lines += "\n";
    }
  }
  answered.close();
  // A message with no To: line at all is still answered to its sender.
  if (!has_to && !reply_address.empty()) lines = "To: " + reply_address + "\n" + lines;
  // Leaves a Cc: line to be filled in the editor. create_draft writes its own in the other modes
  // and relies on this one for duplicates.
  if (!has_cc) lines += "Cc: \n";
  write(draft, lines);
  return 1;
}

int create_draft(dos::File& draft, const std::string& answered_path, char mode) {
  // An answered message of 10000 bytes asks for 2 * (10000 + 25000) = 70000 free bytes.
  const uint64_t need = 2 * (uint64_t(file_size(answered_path)) + kDraftReserve);
  if (drive_free_bytes(draft.path()) < need) {
    put_message(msg::kDiskSpaceShort, 1);
    return abandon(draft);
  }
  if (g_settings.from_address[0] != '\0') {
    write(draft, std::string("From: ") + g_settings.from_address + "\n");
  }

  AnsweredHeaders answered;
  // Room for 12 characters such as " 5 Jan 10:00" and the terminator.
  char short_date[13] = "";
  if (is_answer_mode(mode)) {
    if (!read_answered_headers(answered_path, &answered)) return abandon(draft);
    format_short_date(short_date, answered.date.c_str());
  }
  // Tested before any recipient is written. A forward goes to recipients the user names, so an
  // overlong sender address does not stop it.
  if ((mode == 'r' || mode == 'd') && answered.address_too_long) {
    put_message(msg::kNoAddress, 1);
    return abandon(draft);
  }

  if (mode == 'd') {
    if (!write_group_recipients(draft, answered_path, answered.reply_address)) {
      return abandon(draft);
    }
  } else if (mode == 'r') {
    if (answered.reply_address.empty()) {
      put_message(msg::kNoAddress, 1);
      return abandon(draft);
    }
    write(draft, "To: " + answered.reply_address + "\n");
  } else if (!write_chosen_recipients(draft)) {
    return abandon(draft);
  }
  if (mode != 'd') write(draft, "Cc: \n");
  write(draft, "Bcc: \n");
  if ((mode == 'r' || mode == 'd') && option2(kAddInReplyTo)) {
    // "In-Reply-To: " is 13 characters long, so the message id stands below the start of the
    // value, and its leading blanks make the line a continuation of the field.
    write(draft, "In-Reply-To: Your message of \"" + answered.date + "\"\n" + std::string(13, ' ') +
                     answered.message_id + "\n");
  }

  std::string subject = answered.subject;
  if (!write_subject_header(draft, &subject, mode)) return abandon(draft);
  // Without config.rc the draft can still be used, so the user decides; any answer but 'y' goes on
  // without the section.
  if (section_is_wanted() && !copy_header_section(draft)) {
    put_crlf();
    put_message(msg::kGiveUpQuestion, 0);
    if (wait_for_key("yn") == 'y') return abandon(draft);
  }
  write(draft, std::string("X-Attachments: \n") + message(msg::kHeaderEndMarker) + "\n\n");

  // The body depends on the mode: new messages may take in a file, forwards and duplicates always
  // quote, and a reply quotes only when the option is set.
  if (mode == 'n') {
    if (option1(kOfferInsertFile) && !offer_file_insertion(draft)) return abandon(draft);
  } else if (mode != 'r' || option2(kQuoteInReply)) {
    if (!write_quoted_message(draft, answered_path, short_date, answered.display_name, mode)) {
      return abandon(draft);
    }
  }
  // The results of the single writes are not looked at; the close is where a fault is reported. It
  // also has to come before the editor opens the file by its path.
  if (!draft.close()) {
    report_file_error(kFileCreate, draft.path());
    return 0;
  }
  return 1;
}

void recover_leftover_drafts() {
  // The list is complete before the question, so one answer covers all drafts and the deletions
  // below do not disturb the search.
  std::vector<std::string> drafts;
  for (const std::string& name : dos::find_files(g_paths.temp, kDraftPattern)) {
    const std::string path = g_paths.temp + name;
    // A leftover draft is offered only when it is a plain file of this user's:
    // a file planted in a shared temporary directory is never posted.
    if (dos::is_own_regular_file(path)) drafts.push_back(path);
  }
  if (drafts.empty()) return;
  put_message(msg::kLeftoverDraftsQuestion, 0);
  if (wait_for_key("yn") != 'y') return;
  for (const std::string& path : drafts) {
    // A draft that is not posted stays, and the loop still goes on to the next one.
    if (finish_leftover_draft(path)) dos::remove_file(path);
  }
}

int finish_leftover_draft(const std::string& path) {
  // Giving up here keeps the file, unlike in edit_sign_and_post, where an abandoned draft is
  // deleted.
  if (!edit_draft_until_valid(path)) {
    put_crlf();
    return 0;
  }
  // Without the outbox the draft can only be kept for a later run.
  if (build_variant().post_draft_to_outbox == nullptr) return 0;
  const int signature = option1(kChooseSignature) ? select_signature() : 0;
  if (!build_variant().post_draft_to_outbox(path, signature)) {
    put_crlf();
    put_message(msg::kComposeAbandoned, 1);
    return 0;
  }
  return 1;
}

void compose_messages(const char* folder, const Selection& range, char mode) {
  if (mode >= 'A' && mode <= 'Z') mode = char(mode - 'A' + 'a');
  if (mode == 'n') {
    compose_new_messages();
    return;
  }
  if (!is_answer_mode(mode) || folder == nullptr) return;
  // A range is cut to the messages that exist: 0..100 in a folder of 3 becomes 1..3, and a folder
  // without records leaves nothing to do.
  const int last = std::min<int>(range.last, folder_message_count(folder));
  for (int j = std::max<int>(range.first, 1); j <= last; ++j) {
    if (!answer_message(folder, j, mode)) return;
  }
  // Not reached when a message stopped the range; the user is then back at the caller without the
  // outbox screen.
  if (build_variant().outbox_menu != nullptr) build_variant().outbox_menu(mode);
}

void compose_messages(char mode) { compose_messages("", Selection{}, mode); }

}  // namespace korvan
