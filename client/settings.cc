/*
 * Converts the settings between the struct in memory and the fixed byte record that is stored, and
 * supplies their defaults. Encoding and decoding run the same field walk with different codecs,
 * while compile-time checks tie the offsets to the field widths. Decoding does not check number
 * ranges: clamp_layout_settings is a separate step for the layout values, to be run after a record
 * is loaded.
 */
#include "client/settings.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/record_fields.h"
#include "client/text_fields.h"

namespace korvan {

SettingsRecord g_settings;

namespace {

namespace off = settings_offset;

// Each field starts where the one before it ends; the offsets are the
// stored format, so the compiler checks them against the field widths.
#define KORVAN_FOLLOWS(prev, next, field) \
  static_assert(off::prev + sizeof(SettingsRecord::field) == off::next)
// The links form an unbroken chain from the first field to the pad byte. Widening a field without
// moving the offsets behind it stops the build, and moving them changes the stored format.
KORVAN_FOLLOWS(kUserName, kMailServerHost, user_name);
KORVAN_FOLLOWS(kMailServerHost, kSmtpServerHost, mail_server_host);
KORVAN_FOLLOWS(kSmtpServerHost, kFromAddress, smtp_server_host);
KORVAN_FOLLOWS(kFromAddress, kHeaderSectionName, from_address);
KORVAN_FOLLOWS(kHeaderSectionName, kViewerCommand, header_section_name);
KORVAN_FOLLOWS(kViewerCommand, kEditorCommand, viewer_command);
KORVAN_FOLLOWS(kEditorCommand, kPrintCommand, editor_command);
KORVAN_FOLLOWS(kPrintCommand, kQuotePrefix, print_command);
KORVAN_FOLLOWS(kQuotePrefix, kNewmailCommand, quote_prefix);
KORVAN_FOLLOWS(kNewmailCommand, kNowrapChars, newmail_command);
KORVAN_FOLLOWS(kNowrapChars, kPopPassword, nowrap_chars);
KORVAN_FOLLOWS(kPopPassword, kMailServerAddr, pop_password);
KORVAN_FOLLOWS(kMailServerAddr, kSmtpServerAddr, mail_server_addr);
KORVAN_FOLLOWS(kSmtpServerAddr, kKanjiCode, smtp_server_addr);
KORVAN_FOLLOWS(kKanjiCode, kMachineType, kanji_code);
KORVAN_FOLLOWS(kMachineType, kScreenLines, machine_type);
KORVAN_FOLLOWS(kScreenLines, kWrapColumn, screen_lines);
KORVAN_FOLLOWS(kWrapColumn, kTabWidth, wrap_column);
KORVAN_FOLLOWS(kTabWidth, kSendSizeLimit, tab_width);
KORVAN_FOLLOWS(kSendSizeLimit, kWatchInterval, send_size_limit);
KORVAN_FOLLOWS(kWatchInterval, kIdleMinutes, watch_interval);
KORVAN_FOLLOWS(kIdleMinutes, kPasswordMode, idle_minutes);
KORVAN_FOLLOWS(kPasswordMode, kReceiveSizeLimit, password_mode);
KORVAN_FOLLOWS(kReceiveSizeLimit, kReserved, receive_size_limit);
KORVAN_FOLLOWS(kReserved, kFormatStamp, reserved);
KORVAN_FOLLOWS(kFormatStamp, kPop3Port, format_stamp);
KORVAN_FOLLOWS(kPop3Port, kSmtpPort, pop3_port);
KORVAN_FOLLOWS(kSmtpPort, kPasswdPort, smtp_port);
KORVAN_FOLLOWS(kPasswdPort, kOptionWord1, passwd_port);
KORVAN_FOLLOWS(kOptionWord1, kOptionWord2, option_word1);
KORVAN_FOLLOWS(kOptionWord2, kDefaultDirectory, option_word2);
KORVAN_FOLLOWS(kDefaultDirectory, kBodyFilterCommand, default_directory);
KORVAN_FOLLOWS(kBodyFilterCommand, kPopLoginName, body_filter_command);
KORVAN_FOLLOWS(kPopLoginName, kPad, pop_login_name);
#undef KORVAN_FOLLOWS
// The last byte is padding. It counts in the record size but is not in the field walk, so encoding
// leaves it 0 and decoding ignores it.
static_assert(off::kPad + 1 == kSettingsRecordSize);

// Walks the record's fields in stored order; `Codec` sees each field with
// its offset. One list serves encoding and decoding, so they cannot drift.
template <typename Record, typename Codec>
void visit_fields(Record& r, Codec&& c) {
  // A new field needs a line here as well as an offset. The checks above compare offsets and
  // widths only, so a field missing from this walk would be stored as zeros and keep its old value
  // on loading.
  c.text(off::kUserName, r.user_name);
  c.text(off::kMailServerHost, r.mail_server_host);
  c.text(off::kSmtpServerHost, r.smtp_server_host);
  c.text(off::kFromAddress, r.from_address);
  c.text(off::kHeaderSectionName, r.header_section_name);
  c.text(off::kViewerCommand, r.viewer_command);
  c.text(off::kEditorCommand, r.editor_command);
  c.text(off::kPrintCommand, r.print_command);
  c.text(off::kQuotePrefix, r.quote_prefix);
  c.text(off::kNewmailCommand, r.newmail_command);
  c.text(off::kNowrapChars, r.nowrap_chars);
  c.text(off::kPopPassword, r.pop_password);
  // Numbers are stored low byte first on every machine: a two-byte 0x4D99 becomes 99 4D.
  c.number(off::kMailServerAddr, r.mail_server_addr);
  c.number(off::kSmtpServerAddr, r.smtp_server_addr);
  c.number(off::kKanjiCode, r.kanji_code);
  c.number(off::kMachineType, r.machine_type);
  c.number(off::kScreenLines, r.screen_lines);
  c.number(off::kWrapColumn, r.wrap_column);
  c.number(off::kTabWidth, r.tab_width);
  c.number(off::kSendSizeLimit, r.send_size_limit);
  c.number(off::kWatchInterval, r.watch_interval);
  c.number(off::kIdleMinutes, r.idle_minutes);
  c.number(off::kPasswordMode, r.password_mode);
  c.number(off::kReceiveSizeLimit, r.receive_size_limit);
  c.number(off::kReserved, r.reserved);
  c.number(off::kFormatStamp, r.format_stamp);
  c.number(off::kPop3Port, r.pop3_port);
  c.number(off::kSmtpPort, r.smtp_port);
  c.number(off::kPasswdPort, r.passwd_port);
  c.number(off::kOptionWord1, r.option_word1);
  c.number(off::kOptionWord2, r.option_word2);
  c.text(off::kDefaultDirectory, r.default_directory);
  c.text(off::kBodyFilterCommand, r.body_filter_command);
  c.text(off::kPopLoginName, r.pop_login_name);
}

}  // namespace

EncodedSettings encode_settings(const SettingsRecord& record) {
  EncodedSettings bytes{};
  visit_fields(record, RecordEncoder{bytes.data()});
  return bytes;
}

// Needs kSettingsRecordSize readable bytes. The record is filled even when the result is false,
// which means that some text field had no NUL and lost its last character to one.
bool decode_settings(const uint8_t* bytes, SettingsRecord& record) {
  RecordDecoder decoder{bytes};
  // The decoder is a named object passed by reference, because its flag is read after the walk.
  visit_fields(record, decoder);
  return decoder.all_terminated;
}

void set_default_settings(SettingsRecord& r) {
  // Clears every field not set below, such as the servers and the user name. It also zeroes the
  // bytes behind the texts, which matters because encoding copies text fields at full width.
  std::memset(&r, 0, sizeof r);
  // The limit is one less than the field, which keeps the last byte for the NUL however long the
  // message text is.
  copy_field_text(r.header_section_name, message(msg::kNoneWord), sizeof r.header_section_name - 1);
  copy_field_text(r.quote_prefix, message(msg::kDefaultQuotePrefix), sizeof r.quote_prefix - 1);
  copy_field_text(r.viewer_command, message(msg::kDefaultViewer), sizeof r.viewer_command - 1);
  copy_field_text(r.editor_command, message(msg::kDefaultEditor), sizeof r.editor_command - 1);
  copy_field_text(r.print_command, message(msg::kDefaultPrintCommand), sizeof r.print_command - 1);
  copy_field_text(r.newmail_command, message(msg::kDefaultNewMailProgram),
                  sizeof r.newmail_command - 1);
  r.machine_type = 'D';
  r.screen_lines = 20;
  r.wrap_column = 200;
  r.tab_width = 0;
  r.send_size_limit = 50;
  r.watch_interval = 30;
  r.idle_minutes = 5;
  // This is the stamp value, not the offset of the same name in settings_offset.
  r.format_stamp = kFormatStamp;
  r.pop3_port = 110;
  r.smtp_port = 25;
  r.passwd_port = 106;
  // Options are single bits, numbered from 0. 0x4D99 turns on bits 0, 3, 4, 7, 8, 10, 11 and 14,
  // and 0x0017 turns on bits 0, 1, 2 and 4.
  r.option_word1 = 0x4D99;
  r.option_word2 = 0x0017;
}

// Changes three layout values in place and leaves the rest alone. Screen lines and wrap column
// have no upper limit here.
void clamp_layout_settings(SettingsRecord& r) {
  if (r.screen_lines < 10) r.screen_lines = 10;
  // Too small a column goes back to the default and not to the limit: 19 becomes 200, while 20
  // stays.
  if (r.wrap_column < 20) r.wrap_column = 200;
  if (r.tab_width > 15) r.tab_width = 15;
}

}  // namespace korvan
