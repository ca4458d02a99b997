// Covers: client/mail_check.cc client/mail_save.cc client/pop_command.cc
// A whole mail check against a POP3 server that answers with the input:
// the fake transport hands out its bytes, whatever the client sends. The
// first input byte sets keep-on-server (bit 0), the kill patterns (bit 1)
// and the mail logs found (bits 2 and 3). After the check:
// - no DELE n went out unless RETR n went out before it (the message was
//   stored), or, with kill patterns on, TOP n (its header was killed);
// - no more retrieved messages were deleted than the inbox holds;
// - with messages kept on the server, only killed ones were deleted;
// - the inbox index holds one whole record for each message of its data.
#include <cstring>
#include <set>
#include <string>

#include "client/file_routines.h"
#include "client/mail_check.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/store/folder_reader.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "client/string_rc.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/fs.h"
#include "transport/fake/fake_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  static const std::string inbox = make_mailbox_path(store::kInbox);
  static const std::string index = inbox + store::kIndexSuffix;
  // The shipped table has no kill patterns; this one kills "spam". It is
  // made before the settings below, which making it resets.
  static const MessageTable killing = [&] {
    std::string rc = fuzz::shipped_rc("string.rc");
    rc.replace(rc.find("0310 \"\""), 7, "0310 \"spam\"");
    home.write("rc/string.rc", rc);
    if (load_message_table() != 1) __builtin_trap();
    MessageTable t = g_messages;
    home.restore_globals();
    return t;
  }();
  home.restore_globals();
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  std::strcpy(g_settings.mail_server_host, "pop.example.jp");
  std::strcpy(g_settings.user_name, "taro");
  std::strcpy(g_settings.pop_password, "secret");
  g_settings.pop3_port = 110;
  const bool keep = flags & 1;
  if (keep) g_settings.option_word1 |= uint16_t(1u << kKeepOnServer);
  if (flags & 2) g_messages = killing;
  for (const std::string& p :
       {inbox, index, make_rc_path("mail_log.db"), make_rc_path("mail_log.tmp")}) {
    dos::remove_file(p);
  }
  // Bit 2: a mail log from an earlier check; bit 3: one that check left
  // unfinished. Both know the ids of the seeds' first messages.
  if (flags & 4) home.write("rc/mail_log.db", "<1@x>\r\n<9@x>\r\n");
  if (flags & 8) home.write("rc/mail_log.tmp", "<2@x>\r\n");
  fake_transport::reset();
  fake_transport::ignore_what_the_client_sends();
  fake_transport::server_sends(in.rest());
  check_mail();

  const bool kill = flags & 2;
  std::set<std::string> retrieved, scanned, deleted;
  for (const std::string& line : fake_transport::sent_lines()) {
    const std::string number = line.substr(5, line.find_first_of(" \r", 5) - 5);
    if (line.rfind("RETR ", 0) == 0) retrieved.insert(number);
    if (line.rfind("TOP ", 0) == 0) scanned.insert(line.substr(4, line.find(' ', 4) - 4));
    if (line.rfind("DELE ", 0) == 0) {
      const bool stored = retrieved.count(number) != 0 && !keep;
      const bool killed = kill && scanned.count(number) != 0 && retrieved.count(number) == 0;
      if (!stored && !killed) __builtin_trap();
      if (stored) deleted.insert(number);
    }
  }
  const uint64_t index_size = file_size(index);
  if (index_size % store::kIndexRecordSize != 0) __builtin_trap();
  store::FolderReader reader;
  int messages = 0;
  if (reader.open(inbox) == dos::Status::kOk) {
    while (reader.next()) {
    }
    messages = reader.separators();
  }
  if (uint64_t(messages) != index_size / store::kIndexRecordSize) __builtin_trap();
  if (deleted.size() > size_t(messages)) __builtin_trap();
  return 0;
}
