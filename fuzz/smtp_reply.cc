// Covers: client/smtp_session.cc
// A send run of the outbox against an SMTP server that answers with the
// input: the greeting, HELO, the envelope, DATA, the message and QUIT all
// read their replies from it. The input: a flags byte, the header lines of
// the first queued message up to a NUL, then the server's bytes. Flags:
// bit 0 no From: address in the settings (the POP login, or with bit 1 the
// user name, is the sender), bit 2 a second queued message, bit 3 the
// first message was sent by an earlier run, bit 4 an SMTP host of its own.
// A message counts as sent only when its text went out to the final "."
// and the outbox marks it sent; the run counts every message marked sent,
// and a message not sent stays queued.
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

namespace {

void queue(const std::string& outbox, const std::string& text, uint8_t status) {
  using namespace korvan;
  store::FolderAppender append;
  store::MessageIndexRecord record;
  record.status = status;
  record.size = uint32_t(text.size());
  if (!append.begin(outbox) || !append.write_separator() || !append.write(text) ||
      !append.commit(record, store::FolderAppender::Durability::kFlush)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  static const std::string outbox = make_mailbox_path(store::kOutbox);
  home.restore_globals();
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  std::strcpy(g_settings.mail_server_host, "pop.example.jp");
  if (flags & 16) std::strcpy(g_settings.smtp_server_host, "smtp.example.jp");
  if (flags & 1) {
    if (!(flags & 2)) std::strcpy(g_settings.pop_login_name, "taro.pop");
    std::strcpy(g_settings.user_name, "taro");
  } else {
    std::strcpy(g_settings.from_address, "Taro <taro@example.jp>");
  }
  g_settings.smtp_port = 25;
  // No size question before the send; the recipients need an address book.
  g_settings.send_size_limit = 0;
  g_settings.option_word1 &= uint16_t(~(1u << kHoldKeyMode));
  static const bool book =
      (home.write("rc/reserved.rc", "*alias team\r\nken@example.jp\r\n"), true);
  (void)book;
  dos::remove_file(outbox);
  dos::remove_file(outbox + store::kIndexSuffix);
  const std::string body =
      message(msg::kHeaderEndMarker) + std::string("\r\n\r\nbody\r\n.line\r\n");
  const int messages = flags & 4 ? 2 : 1;
  queue(outbox, std::string(in.part('\0')) + "\r\n" + body,
        flags & 8 ? store::status::kSent : store::status::kQueued);
  if (messages == 2) queue(outbox, "To: jiro@example.jp\r\n" + body, store::status::kQueued);

  fake_transport::reset();
  fake_transport::server_sends(in.rest());
  const int sent = send_outbox_messages(1, messages);

  const std::string index = outbox + store::kIndexSuffix;
  dos::File file = dos::File::open_read(index, dos::Mode::kBinary);
  int marked = 0;
  bool queued_seen = false;
  for (int i = 0; i < messages; ++i) {
    uint8_t bytes[store::kIndexRecordSize];
    if (file.read(bytes, sizeof bytes) != sizeof bytes) __builtin_trap();
    const uint8_t status = store::decode_index_record(bytes).status;
    if (status == store::status::kSent) {
      // Messages go in order: none is sent after one that was not.
      if (queued_seen) __builtin_trap();
      ++marked;
    } else if (status == store::status::kQueued) {
      queued_seen = true;
    } else {
      __builtin_trap();
    }
  }
  const int newly = marked - (flags & 8 ? 1 : 0);
  const bool text_ended = fake_transport::sent().find("\r\n.\r\n") != std::string::npos;
  if (sent > 0 ? sent != marked : newly != 0) __builtin_trap();
  if (newly > 0 && !text_ended) __builtin_trap();
  return 0;
}
