#include "client/outbox_menu.h"

#include <string>

#include "client/build_variant.h"
#include "client/console_io.h"
#include "client/draft_edit.h"
#include "client/file_routines.h"
#include "client/folder_ops.h"
#include "client/mail_check.h"
#include "client/message_ids.h"
#include "client/message_list.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/smtp_session.h"
#include "client/store/records.h"
#include "client/store/store_files.h"

namespace korvan {
namespace {

// The outbox's message count.
int outbox_count() {
  return int(file_size(make_mailbox_path(std::string(store::kOutbox) + store::kIndexSuffix)) /
             store::kIndexRecordSize);
}

// Sends first..last and files what went out. A build that keeps its line
// up from the send to a mail check fetches mail over it once the sent
// messages are filed; the line is ended afterwards in every case, so none
// is left up by a send that sent nothing or a check that did not run.
int send_and_file(int first, int last) {
  const BuildVariant::LineKeeping& keeping = build_variant().line_keeping;
  if (keeping.hold != nullptr) keeping.hold();
  const int sent = send_outbox_messages(first, last);
  if (sent > 0) file_sent_outbox_messages(first, sent);
  if (sent > 0 && keeping.release != nullptr && keeping.release()) check_mail();
  if (keeping.end != nullptr) keeping.end();
  return sent;
}

// The prompt for a range of the outbox: send, re-edit or trash it.
void outbox_range_menu(int first, int last) {
  const std::string range =
      first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
  put_message_format(msg::kSelectionHeading, 1, {message(msg::kOutboxTitle), range.c_str()});
  const char* keys = g_voice_mode ? "set\x1b?" : "set\x1b";
  if (!g_voice_mode) put_message(msg::kOutboxRangeKeys, 1);
  uint8_t key;
  while ((key = wait_for_key(keys)) == '?') put_message(msg::kOutboxRangeKeys, 1);
  switch (key) {
    case 'e':
      reedit_outbox_messages(first, last);
      break;
    case 's': {
      if (!g_voice_mode) put_crlf();
      send_and_file(first, last);
      break;
    }
    case 't':
      put_message(msg::kTrashQuestion, 0);
      if (wait_for_key("yn") == 'y') move_messages(store::kOutbox, first, last, store::kTrash);
      break;
    default:
      break;
  }
}

}  // namespace

int outbox_menu(char mode) {
  const bool new_mode = mode == 'n';
  bool nothing_done = true;
  for (;;) {
    const Selection choice =
        select_messages(store::kOutbox, message(msg::kOutboxTitle), new_mode ? "ns" : "s",
                        message(new_mode ? msg::kOutboxNewListPrompt : msg::kOutboxListPrompt),
                        message(msg::kRecipientColumns), 1);
    put_crlf();
    if (choice.first == 0) return nothing_done ? 1 : 0;
    if (choice.first == command_code::kEsc) return 0;
    if (choice.first == command_code::kBase + 'n') return 1;
    int first = choice.first;
    int last = choice.last;
    if (choice.first == command_code::kBase + 's') {
      const int count = outbox_count();
      if (count == 0) continue;
      if (send_and_file(1, count) > 0) return 0;
      // Nothing went out: the whole outbox is offered as a range.
      first = 1;
      last = count;
    }
    nothing_done = false;
    outbox_range_menu(first, last);
  }
}

int file_sent_outbox_messages(int first, int sent) {
  const int last = first + sent - 1;
  const char* target = option1(kKeepSentCopy) ? store::kCcopy : store::kTrash;
  return set_message_status(store::kOutbox, first, last, 'S') &&
                 move_messages(store::kOutbox, first, last, target)
             ? 1
             : 0;
}

}  // namespace korvan
