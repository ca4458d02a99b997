// The settings record and its text file config.rc.
//
// SettingsRecord is a file format: it is the first 1062 bytes of the
// settings cache korvan.ini. Fields are encoded one by one, little-endian;
// text fields hold Shift_JIS text ending in a NUL with every later byte 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvan {

inline constexpr size_t kSettingsRecordSize = 1062;
inline constexpr uint16_t kFormatStamp = 0x04C1;

struct SettingsRecord {
  char user_name[21];
  char mail_server_host[61];
  char smtp_server_host[61];
  char from_address[129];
  char header_section_name[21];
  char viewer_command[81];
  char editor_command[81];
  char print_command[81];
  char quote_prefix[21];
  char newmail_command[81];
  char nowrap_chars[21];
  char pop_password[21];
  uint32_t mail_server_addr;
  uint32_t smtp_server_addr;
  uint16_t kanji_code;
  uint16_t machine_type;
  uint16_t screen_lines;
  uint16_t wrap_column;
  uint16_t tab_width;
  uint16_t send_size_limit;
  uint16_t watch_interval;
  uint16_t idle_minutes;
  uint16_t password_mode;
  uint16_t receive_size_limit;
  uint16_t reserved;
  uint16_t format_stamp;
  uint16_t pop3_port;
  uint16_t smtp_port;
  uint16_t passwd_port;
  uint16_t option_word1;
  uint16_t option_word2;
  char default_directory[129];
  char body_filter_command[81];
  char pop_login_name[129];
};

// Byte offsets of the fields in the encoded record.
namespace settings_offset {
inline constexpr size_t kUserName = 0, kMailServerHost = 21, kSmtpServerHost = 82,
                        kFromAddress = 143, kHeaderSectionName = 272, kViewerCommand = 293,
                        kEditorCommand = 374, kPrintCommand = 455, kQuotePrefix = 536,
                        kNewmailCommand = 557, kNowrapChars = 638, kPopPassword = 659,
                        kMailServerAddr = 680, kSmtpServerAddr = 684, kKanjiCode = 688,
                        kMachineType = 690, kScreenLines = 692, kWrapColumn = 694, kTabWidth = 696,
                        kSendSizeLimit = 698, kWatchInterval = 700, kIdleMinutes = 702,
                        kPasswordMode = 704, kReceiveSizeLimit = 706, kReserved = 708,
                        kFormatStamp = 710, kPop3Port = 712, kSmtpPort = 714, kPasswdPort = 716,
                        kOptionWord1 = 718, kOptionWord2 = 720, kDefaultDirectory = 722,
                        kBodyFilterCommand = 851, kPopLoginName = 932, kPad = 1061;
}  // namespace settings_offset

using EncodedSettings = std::array<uint8_t, kSettingsRecordSize>;
EncodedSettings encode_settings(const SettingsRecord& record);
// Decodes 1062 bytes. Every text field gets a NUL at its last byte, so a
// damaged record can never be read past a field. Returns false (and leaves
// `record` decoded as far as the bytes go) when a text field held no NUL.
bool decode_settings(const uint8_t* bytes, SettingsRecord& record);

// Bits of option_word1.
enum Option1Bit {
  kHoldKeyMode = 0,
  kViewerReadOnly = 1,
  kVerifyAtStart = 2,
  kCheckAtStart = 3,
  kDecodeReceivedHeaders = 4,
  kKeepSentCopy = 5,
  kOfferInsertFile = 6,
  kChooseSignature = 7,
  kHideHeaderFields = 8,
  kOfferAttachmentDecode = 9,
  kConvertHalfwidthKana = 10,
  kKeepOnServer = 12,
  kIgnoreCaseSearch = 13,
  kEmptyTrashAtExit = 14,
  kOfferPasswordChange = 15,
};
// Bits of option_word2.
enum Option2Bit {
  kQuoteInReply = 0,
  kQuoteForward = 1,
  kConfirmTrashUnread = 2,
  kShowListedHeaders = 3,
  kSecondAttribution = 4,
  kQuoteHeaderLines = 5,
  kPasswdSendQuit = 6,
  kAddInReplyTo = 7,
  kEncodeHeaders = 8,
};

// The live record of the run.
extern SettingsRecord g_settings;

inline bool option1(Option1Bit bit) { return (g_settings.option_word1 >> bit) & 1; }
inline bool option2(Option2Bit bit) { return (g_settings.option_word2 >> bit) & 1; }

// Zeroes the record, then sets the defaults. Text defaults come from the
// message table, which must be loaded first.
void set_default_settings(SettingsRecord& record);
// Brings the screen lines, the wrap column and the tab width into the range
// the layout works with, as config.rc's values are.
void clamp_layout_settings(SettingsRecord& record);

}  // namespace korvan
