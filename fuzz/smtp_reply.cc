// Covers: client/smtp_session.cc
// A send run of one queued outbox message against an SMTP server that
// answers with the input: the greeting, HELO, the envelope, DATA, the
// message and QUIT all read their replies from it. A message counts as
// sent only when its text went out to the final "." and the outbox marks
// it sent; a message not sent stays queued.
#include <cstring>
#include <string>

#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/smtp_session.h"
#include "client/store/folder_append.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/fs.h"
#include "transport/fake/fake_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  static const std::string outbox = make_mailbox_path(store::kOutbox);
  home.restore_globals();
  std::strcpy(g_settings.mail_server_host, "smtp.example.jp");
  std::strcpy(g_settings.from_address, "Taro <taro@example.jp>");
  g_settings.smtp_port = 25;
  // No size question before the send; the recipients need an address book.
  g_settings.send_size_limit = 0;
  g_settings.option_word1 &= uint16_t(~(1u << kHoldKeyMode));
  static const bool book =
      (home.write("rc/reserved.rc", "*alias team\r\nken@example.jp\r\n"), true);
  (void)book;
  dos::remove_file(outbox);
  dos::remove_file(outbox + store::kIndexSuffix);
  const std::string text = std::string("To: jiro@example.jp, team\r\nSubject: note\r\n") +
                           message(msg::kHeaderEndMarker) + "\r\n\r\nbody\r\n.line\r\n";
  store::FolderAppender append;
  store::MessageIndexRecord record;
  record.status = store::status::kQueued;
  record.size = uint32_t(text.size());
  if (!append.begin(outbox) || !append.write_separator() || !append.write(text) ||
      !append.commit(record, store::FolderAppender::Durability::kFlush)) {
    __builtin_trap();
  }

  fake_transport::reset();
  fake_transport::server_sends({reinterpret_cast<const char*>(data), size});
  const int sent = send_outbox_messages(1, 1);

  const std::string index = outbox + store::kIndexSuffix;
  dos::File file = dos::File::open_read(index, dos::Mode::kBinary);
  uint8_t bytes[store::kIndexRecordSize];
  if (file.read(bytes, sizeof bytes) != sizeof bytes) __builtin_trap();
  const uint8_t status = store::decode_index_record(bytes).status;
  const bool text_ended = fake_transport::sent().find("\r\n.\r\n") != std::string::npos;
  if (sent == 1 && (status != store::status::kSent || !text_ended)) __builtin_trap();
  if (sent == 0 && status != store::status::kQueued) __builtin_trap();
  return 0;
}
