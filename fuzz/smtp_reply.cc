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
#include <string_view>

#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/smtp_session.h"
#include "client/store/folder_append.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/file.h"
#include "transport/fake/fake_transport.h"

namespace {

// The queued messages of the outbox as a send run finds them: a separator
// line and the text of each (its header lines, then the rest) in the data
// file, its record in the index. Kept from input to input for its buffers.
struct Outbox {
  std::string data, index;
  void clear() {
    data.clear();
    index.clear();
  }
  void queue(std::string_view head, std::string_view rest, uint8_t status) {
    using namespace korvan;
    // The date in the separator plays no part in a send.
    static const std::string separator = store::new_separator_line();
    data += separator;
    data += head;
    data += rest;
    store::MessageIndexRecord record;
    record.status = status;
    record.size = uint32_t(head.size() + rest.size());
    uint8_t bytes[store::kIndexRecordSize];
    store::encode_index_record(record, bytes);
    index.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  // The outbox's files, where the client looks for them.
  static const std::string outbox_path =
      home.path(std::string(store::kMailboxDir) + store::kOutbox);
  static const std::string index_path = outbox_path + store::kIndexSuffix;
  static const bool where = outbox_path == make_mailbox_path(store::kOutbox);
  if (!where) __builtin_trap();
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
  // What follows the header lines of each message.
  static const std::string body =
      std::string("\r\n") + message(msg::kHeaderEndMarker) + "\r\n\r\nbody\r\n.line\r\n";
  const int messages = flags & 4 ? 2 : 1;
  static Outbox queued;
  queued.clear();
  queued.queue(in.part('\0'), body, flags & 8 ? store::status::kSent : store::status::kQueued);
  if (messages == 2) queued.queue("To: jiro@example.jp", body, store::status::kQueued);
  fuzz::write_file(outbox_path, queued.data);
  fuzz::write_file(index_path, queued.index);

  fake_transport::reset();
  fake_transport::ignore_what_the_client_sends();
  fake_transport::server_sends(in.rest());
  const int sent = send_outbox_messages(1, messages);

  // The records of the queued messages, as the run left them.
  uint8_t index[2 * store::kIndexRecordSize];
  const size_t records = size_t(messages) * store::kIndexRecordSize;
  dos::File index_file = dos::File::open_read(index_path, dos::Mode::kBinary);
  if (index_file.read(index, records) != records) __builtin_trap();
  index_file.close();
  int marked = 0;
  bool queued_seen = false;
  for (int i = 0; i < messages; ++i) {
    const uint8_t status =
        store::decode_index_record(index + size_t(i) * store::kIndexRecordSize).status;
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
