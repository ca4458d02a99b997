/*
 * These tests run the serial settings through real files in a temporary home directory: text in
 * rs232c.rc is parsed into the global serial_settings, encoded into rs232c.ini and read back. The
 * parser looks its keys up by message number, so the message table has to be loaded before a
 * parse. Expected bytes are checked at the serial_offset positions, which ties the tests to the
 * stored format and not to the layout of the struct in memory. Later cases use set file times and
 * injected file faults to steer the start-up and reload paths.
 */
#include "transport/modem/serial_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "client/message_table.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/fault.h"

namespace korvan {
namespace {

namespace off = serial_offset;

// The key names of the shipped string.rc.
const std::map<int, std::string> kSerialKeys = {
    {270, "Driver"},           {271, "LoginUser"},
    {272, "LoginPassword"},    {273, "DialScript"},
    {274, "HangupScript"},     {275, "Port"},
    {276, "BaudRate"},         {277, "DataBits"},
    {278, "Parity"},           {279, "StopBits"},
    {280, "FlowControl"},      {281, "LoginRetries"},
    {282, "EscapeChars"},      {283, "ShellPrompt"},
    {284, "AfterLoginScript"}, {285, "RemoteEcho"},
    {286, "GatewayMode"},      {287, "Staging"},
    {288, "SendThenCheck"},    {289, "CommandEcho"},
    {295, "LineEnd"},          {201, "cache not written"},
};

// serial_settings is one global shared by all the cases, so it is zeroed before each one. A
// default or parsed value seen afterwards must then come from the call under test.
class SerialSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("rc/string.rc", testing::ascii_string_rc(kSerialKeys));
    ASSERT_EQ(load_message_table(), 1);
    std::memset(&serial_settings, 0, sizeof serial_settings);
  }
  // A failed ASSERT can leave a test between arming a fault and disarming it; disarming here keeps
  // that fault out of the next test.
  void TearDown() override { dos::fault::disarm(); }
  // Parses `text` as rs232c.rc into serial_settings.
  void parse(const std::string& text) {
    home_.write("rc/rs232c.rc", text);
    ASSERT_EQ(parse_serial_settings(), 1);
  }
  // Returns 0 for a file that cannot be found, so a zero result also serves as the check that a
  // file does not exist. The mask drops the file type bits that st_mode carries.
  unsigned mode_of(const std::string& name) {
    struct stat st {};
    return ::stat(home_.rc(name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  // Fixed times make the newer-or-older decision independent of how fast the test runs.
  void set_mtime(const std::string& name, time_t t) {
    struct utimbuf u = {t, t};
    ASSERT_EQ(::utime(home_.rc(name).c_str(), &u), 0);
  }
  testing::TempHome home_;
};

// Each char passes through uint8_t first because char may be signed, and a byte such as 0x80 would
// otherwise spread ones over the higher bits. The bytes 80 25 00 00 give 0x2580, which is 9600.
uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

TEST_F(SerialSettings, RecordRoundTripsFieldByField) {
  SerialSettingsRecord r;
  // The reserved byte is not set below, and the bytes after each string's NUL are encoded too, so
  // they need a defined value.
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.login_user, "taro");
  // Twenty characters are the most a text field holds; the NUL takes the last of its 21 bytes.
  std::strcpy(r.login_password, "12345678901234567890");
  std::strcpy(r.dial_section, "dial");
  std::strcpy(r.after_login_section, "after");
  std::strcpy(r.hangup_section, "hang");
  std::strcpy(r.escape_chars, "\x11\x13");
  std::strcpy(r.shell_prompt, "$ ");
  // 0x01C200 is 115200, a rate that does not fit in 16 bits, so the third byte of the field is
  // exercised as well.
  r.baud = 0x01C200;
  r.driver_type = kDriverFbios;
  r.port = 1;
  r.parity = 2;
  r.data_bits = 7;
  r.stop_bits = 2;
  r.flow_control = 4;
  r.login_retries = 12;
  r.line_end = 3;
  r.serial_options = 0x1F;
  EncodedSerialSettings e = encode_serial_settings(r);
  std::string b(e.begin(), e.end());
  EXPECT_EQ(b.substr(off::kLoginUser, 5), std::string("taro\0", 5));
  EXPECT_EQ(b.substr(off::kLoginPassword, 21), std::string("12345678901234567890\0", 21));
  EXPECT_EQ(b.substr(off::kShellPrompt, 3), std::string("$ \0", 3));
  EXPECT_EQ(le32(b, off::kBaud), 115200u);
  EXPECT_EQ(le16(b, off::kDriverType), 0x46);
  EXPECT_EQ(le16(b, off::kLoginRetries), 12);
  EXPECT_EQ(le16(b, off::kSerialOptions), 0x1F);
  SerialSettingsRecord back;
  decode_serial_settings(e.data(), back);
  // The record decoded into was never initialised, so this holds only if decoding fills every
  // field. Comparing the encodings leaves padding in the struct out of it.
  EXPECT_EQ(encode_serial_settings(back), e);
}

TEST_F(SerialSettings, HandMadeBytesDecodeAndEveryStringGetsItsEnd) {
  uint8_t b[kSerialSettingsSize];
  std::memset(b, 'A', sizeof b);  // no NUL anywhere
  b[off::kBaud] = 0x80;
  b[off::kBaud + 1] = 0x25;
  b[off::kBaud + 2] = 0;
  b[off::kBaud + 3] = 0;
  // Both bytes are set, since the 'A' fill left in the high byte would make the driver type
  // 0x4198.
  b[off::kDriverType] = 0x98;
  b[off::kDriverType + 1] = 0;
  b[off::kPort] = 0xFF;  // -1 as a signed word
  b[off::kPort + 1] = 0xFF;
  SerialSettingsRecord r;
  decode_serial_settings(b, r);
  // Each field takes 21 bytes of 'A'; the decoder's NUL replaces the last one and 20 remain.
  for (const char* field : {r.login_user, r.login_password, r.dial_section, r.after_login_section,
                            r.hangup_section, r.escape_chars, r.shell_prompt})
    EXPECT_EQ(std::string(field), std::string(20, 'A'));
  EXPECT_EQ(r.baud, 9600u);
  EXPECT_EQ(r.driver_type, kDriverPc98);
  EXPECT_EQ(r.port, -1);
}

TEST_F(SerialSettings, CommentsOnlyGiveTheDefaultCacheBytes) {
  parse("# serial settings\r\n; none yet\r\n\r\n");
  ASSERT_EQ(write_serial_settings_cache(), 1);
  std::string b = home_.read("rc/rs232c.ini");
  ASSERT_EQ(b.size(), kSerialSettingsSize);
  EXPECT_EQ(le32(b, off::kBaud), 9600u);
  EXPECT_EQ(le16(b, off::kDriverType), 0x41);
  // 0x11 is bit 0, kEchoMode, together with bit 4, kCommandEcho.
  EXPECT_EQ(le16(b, off::kSerialOptions), 0x11);
  EXPECT_EQ(le16(b, off::kFlowControl), 1);
  EXPECT_EQ(le16(b, off::kDataBits), 8);
  EXPECT_EQ(le16(b, off::kStopBits), 1);
  EXPECT_EQ(le16(b, off::kLoginRetries), 3);
  EXPECT_EQ(le16(b, off::kLineEnd), 2);
  // The whole field is compared, 4 letters and 17 zero bytes, so leftovers behind the text would
  // show up in the cache.
  EXPECT_EQ(b.substr(off::kDialSection, 21), std::string("none") + std::string(17, '\0'));
  EXPECT_EQ(b.substr(off::kHangupSection, 5), std::string("none\0", 5));
  EXPECT_EQ(b.substr(off::kAfterLoginSection, 5), std::string("none\0", 5));
  EXPECT_EQ(b.substr(off::kShellPrompt, 21), std::string("%") + std::string(20, '\0'));
  EXPECT_EQ(b.substr(0, 21), std::string(21, '\0'));
  EXPECT_EQ(b[off::kReserved], '\0');
}

TEST_F(SerialSettings, ValuesFromTheTextFile) {
  // Each case pairs a text with a function that picks out the one field to check. The type long is
  // there to carry the largest 32-bit rate, 4294967295, which needs a long of 64 bits.
  struct Case {
    const char* text;
    std::function<long(const SerialSettingsRecord&)> field;
    long want;
  };
  // Blanks around the word and its case do not matter, but the spelling does: "PC-AT" is no known
  // word and falls to kDriverAux, 0x41.
  auto driver = [](const SerialSettingsRecord& r) { return long(r.driver_type); };
  // A number out of range and a value that is no number differ: 9 resets the field to 8, while "x"
  // keeps what an earlier line set, here 7.
  auto data = [](const SerialSettingsRecord& r) { return long(r.data_bits); };
  // The value is cut to two characters before it is read, so "123" becomes 12. Zero is below the
  // minimum and gives 3.
  auto retries = [](const SerialSettingsRecord& r) { return long(r.login_retries); };
  // Only one character is kept: "10" is read as 1 and accepted, while "2" is out of range and
  // gives 0.
  auto port = [](const SerialSettingsRecord& r) { return long(r.port); };
  auto baud = [](const SerialSettingsRecord& r) { return long(r.baud); };
  // The options start from 0x11 and each line changes one bit. RemoteEcho=no clears bit 0, leaving
  // 0x10, and GatewayMode=yes sets bit 1, giving 0x12. In the next case bits 2 and 3 are set,
  // giving 0x1D, and CommandEcho=N clears bit 4, giving 0x0D. A word that is neither yes nor no
  // leaves the bit alone.
  auto opts = [](const SerialSettingsRecord& r) { return long(r.serial_options); };
  auto flow = [](const SerialSettingsRecord& r) { return long(r.flow_control); };
  auto line_end = [](const SerialSettingsRecord& r) { return long(r.line_end); };
  auto parity = [](const SerialSettingsRecord& r) { return long(r.parity); };
  auto stop = [](const SerialSettingsRecord& r) { return long(r.stop_bits); };
  const Case cases[] = {
      {"Driver=PCAT\r\n", driver, 0x49},
      {"driver=pcat\r\n", driver, 0x49},
      {"DRIVER= PcAt  \r\n", driver, 0x49},
      {"Driver=PC98\r\n", driver, 0x98},
      {"Driver=fbios\r\n", driver, 0x46},
      {"Driver=PC-AT\r\n", driver, 0x41},
      {"Driver=\r\n", driver, 0x41},
      {"DataBits=9\r\n", data, 8},
      {"DataBits=5\r\n", data, 5},
      {"DataBits=x\r\n", data, 8},
      {"DataBits=7\r\nDataBits=x\r\n", data, 7},  // a non-number keeps the field
      {"LoginRetries=0\r\n", retries, 3},
      {"LoginRetries=12\r\n", retries, 12},
      {"LoginRetries=123\r\n", retries, 12},
      {"Port=2\r\n", port, 0},
      {"Port=10\r\n", port, 1},
      {"Port=1\r\n", port, 1},
      {"BaudRate=19200\r\n", baud, 19200},
      {"BaudRate=x19200\r\n", baud, 9600},
      {"BaudRate=115200 bps\r\n", baud, 115200},
      {"BaudRate=4294967295\r\n", baud, 4294967295L},
      {"BaudRate=4294967296\r\n", baud, 9600},  // too large: the field stays
      {"BaudRate=2400\r\nBaudRate=9999999999\r\n", baud, 2400},
      {"BaudRate=1200\r\nBaudRate=300\r\n", baud, 300},  // the later line wins
      {" BaudRate=1200\r\n", baud, 9600},                // blanks before the key
      {"BaudRate 1200\r\n", baud, 9600},                 // no '='
      {"FlowControl=RTS\r\n", flow, 4},
      {"FlowControl=dtr\r\n", flow, 2},
      {"FlowControl=none\r\n", flow, 0},
      {"FlowControl=hardware\r\n", flow, 1},
      {"LineEnd=crlf\r\n", line_end, 3},
      {"LineEnd=CR\r\n", line_end, 1},
      {"LineEnd=LFCR\r\n", line_end, 2},
      {"Parity=Even\r\n", parity, 2},
      {"Parity=odd\r\n", parity, 1},
      {"Parity=mark\r\n", parity, 0},
      {"StopBits=2\r\n", stop, 2},
      {"StopBits=3\r\n", stop, 1},
      {"RemoteEcho=no\r\nGatewayMode=yes\r\n", opts, 0x12},
      {"Staging=Y\r\nSendThenCheck=y\r\nCommandEcho=N\r\n", opts, 0x0D},
      {"GatewayMode=maybe\r\n", opts, 0x11},
      // Script lines are tested against the keys too.
      {"[dial]\r\nwait \"OK\"\r\nBaudRate=38400\r\n", baud, 38400},
  };
  // Every parse begins from a fresh default record, so no case inherits a value from the one
  // before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    parse(c.text);
    EXPECT_EQ(c.field(serial_settings), c.want);
  }
}

TEST_F(SerialSettings, TextValuesFromTheTextFile) {
  struct Case {
    const char* text;
    std::function<std::string(const SerialSettingsRecord&)> field;
    const char* want;
  };
  // An empty value clears the login user and password, and a longer one is cut at 20 bytes, which
  // is why the alphabet ends at "t".
  auto user = [](const SerialSettingsRecord& r) { return std::string(r.login_user); };
  auto pass = [](const SerialSettingsRecord& r) { return std::string(r.login_password); };
  // For the script section names an empty value is ignored, so the default "none" or the earlier
  // name stays.
  auto dial = [](const SerialSettingsRecord& r) { return std::string(r.dial_section); };
  auto hang = [](const SerialSettingsRecord& r) { return std::string(r.hangup_section); };
  auto after = [](const SerialSettingsRecord& r) { return std::string(r.after_login_section); };
  // The 20-byte limit counts the quotes: 18 letters and two quotes just fit, but with 19 letters
  // the closing quote is lost. The value then counts as empty, and an empty prompt becomes "%".
  auto prompt = [](const SerialSettingsRecord& r) { return std::string(r.shell_prompt); };
  // Text without quotes counts as empty here, and an empty value keeps the field as it was.
  auto esc = [](const SerialSettingsRecord& r) { return std::string(r.escape_chars); };
  const Case cases[] = {
      {"LoginUser=taro\r\n", user, "taro"},
      {"LoginUser=taro\r\nLoginUser=\r\n", user, ""},
      {"LoginPassword=s3cret\r\nLoginPassword=\r\n", pass, ""},
      {"LoginPassword=\t p w\td \r\n", pass, "p w d "},
      {"LoginUser=abcdefghijklmnopqrstuvwxyz\r\n", user, "abcdefghijklmnopqrst"},
      {"DialScript=\r\n", dial, "none"},
      {"DialScript=call\r\nDialScript=\r\n", dial, "call"},
      {"HangupScript=bye\r\n", hang, "bye"},
      {"AfterLoginScript=menu\r\n", after, "menu"},
      {"ShellPrompt=\r\n", prompt, "%"},
      {"ShellPrompt=\"$ \"\r\n", prompt, "$ "},
      {"ShellPrompt=\"$\r\n", prompt, "%"},                      // one quote only
      {"ShellPrompt=\"abcdefghijklmnopqrs\"\r\n", prompt, "%"},  // the end quote cut off
      {"ShellPrompt=\"abcdefghijklmnopqr\"\r\n", prompt, "abcdefghijklmnopqr"},
      {"EscapeChars=\"~^\"\r\n", esc, "~^"},
      {"EscapeChars=\"~\"\r\nEscapeChars=\"\"\r\n", esc, "~"},
      {"EscapeChars=~\r\n", esc, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    parse(c.text);
    EXPECT_EQ(c.field(serial_settings), c.want);
  }
}

TEST_F(SerialSettings, MissingTextFileIsReportedAndChangesNothing) {
  // 1234 is neither zero nor the default rate, so a record that was cleared or reset to defaults
  // would be noticed.
  serial_settings.baud = 1234;
  EXPECT_EQ(parse_serial_settings(), 0);
  EXPECT_EQ(serial_settings.baud, 1234u);
  std::string out = home_.console.take_output();
  EXPECT_NE(out.find("File Error: Can't open."), std::string::npos) << out;
  EXPECT_NE(out.find("rs232c.rc"), std::string::npos);
}

TEST_F(SerialSettings, CacheOfAnyOtherSizeCountsAsMissing) {
  SerialSettingsRecord want;
  set_default_serial_settings(want);
  want.baud = 2400;
  EncodedSerialSettings e = encode_serial_settings(want);
  std::string whole(e.begin(), e.end());
  EXPECT_EQ(read_serial_settings_cache(), 0);  // no file
  // One byte short, one byte long, and empty. The long file is caught because the reader asks for
  // 171 bytes and so gets one more than a record.
  for (const std::string& bytes : {whole.substr(0, 169), whole + "x", std::string()}) {
    home_.write("rc/rs232c.ini", bytes);
    serial_settings.baud = 7;
    EXPECT_EQ(read_serial_settings_cache(), 0) << bytes.size();
    EXPECT_EQ(serial_settings.baud, 7u);
  }
  home_.write("rc/rs232c.ini", whole);
  EXPECT_EQ(read_serial_settings_cache(), 1);
  EXPECT_EQ(serial_settings.baud, 2400u);
  // Rejecting a cache is silent, since the start-up simply goes on to the text.
  EXPECT_EQ(home_.console.take_output(), "");
}

TEST_F(SerialSettings, EveryWriteLeavesTheCacheForItsOwnerOnly) {
  home_.write("rc/rs232c.ini", std::string(kSerialSettingsSize, 'x'));
  // The old file is readable by others, so 0600 afterwards shows that replacing an existing cache
  // tightens its mode too.
  ASSERT_EQ(::chmod(home_.rc("rs232c.ini").c_str(), 0644), 0);
  set_default_serial_settings(serial_settings);
  std::strcpy(serial_settings.login_password, "secret");
  ASSERT_EQ(write_serial_settings_cache(), 1);
  EXPECT_EQ(mode_of("rs232c.ini"), 0600u);
  std::string b = home_.read("rc/rs232c.ini");
  EXPECT_EQ(b.substr(off::kLoginPassword, 7), std::string("secret\0", 7));
}

TEST_F(SerialSettings, FailedWriteKeepsTheOldCacheWhole) {
  set_default_serial_settings(serial_settings);
  ASSERT_EQ(write_serial_settings_cache(), 1);
  const std::string old = home_.read("rc/rs232c.ini");
  // The old cache holds the default rate 9600, so 300 tells a new cache from the old one.
  serial_settings.baud = 300;
  // The fault moves one step further each round, so the write is interrupted at successive points.
  // The loop ends at the first write that succeeds, which must have stored the new rate.
  for (uint64_t step = 1; step <= 6; ++step) {
    SCOPED_TRACE(step);
    dos::fault::arm(step, dos::fault::Action::kFail);
    int r = write_serial_settings_cache();
    // Disarmed before the cache is read back, so the fault cannot touch the check itself.
    dos::fault::disarm();
    std::string now = home_.read("rc/rs232c.ini");
    if (r == 1) {
      EXPECT_EQ(le32(now, off::kBaud), 300u);
      break;
    }
    EXPECT_EQ(now, old);
    EXPECT_NE(home_.console.take_output().find("Can't create."), std::string::npos);
  }
  // No work file is left beside it.
  int files = 0;
  for (const char* n : {"rs232c.ini.000", "rs232c.ini.001"}) files += mode_of(n) != 0;
  EXPECT_EQ(files, 0);
}

TEST_F(SerialSettings, StartUpWithNeitherFileUsesTheDefaultsAndWritesNothing) {
  ASSERT_EQ(load_serial_settings(), 1);
  EXPECT_EQ(serial_settings.line_end, 2);
  EXPECT_STREQ(serial_settings.shell_prompt, "%");
  EXPECT_EQ(serial_settings.login_retries, 3);
  // Mode 0 means there is no such file: defaults alone are not cached.
  EXPECT_EQ(mode_of("rs232c.ini"), 0u);
}

TEST_F(SerialSettings, StartUpParsesANewerTextAndOtherwiseReadsTheCache) {
  home_.write("rc/rs232c.rc", "BaudRate=2400\r\n");
  ASSERT_EQ(load_serial_settings(), 1);  // no cache yet
  EXPECT_EQ(serial_settings.baud, 2400u);
  EXPECT_EQ(le32(home_.read("rc/rs232c.ini"), off::kBaud), 2400u);
  // The cache is newer: it alone is read.
  set_mtime("rs232c.rc", 1000000);
  set_mtime("rs232c.ini", 2000000);
  // Writing the text renews its time, so it has to be set back below the cache's. The different
  // rate then shows which file was read: 2400 can only come from the cache.
  home_.write("rc/rs232c.rc", "BaudRate=4800\r\n");
  set_mtime("rs232c.rc", 1000000);
  ASSERT_EQ(load_serial_settings(), 1);
  EXPECT_EQ(serial_settings.baud, 2400u);
  // The text changed since: parsed and cached again.
  set_mtime("rs232c.rc", 3000000);
  ASSERT_EQ(load_serial_settings(), 1);
  EXPECT_EQ(serial_settings.baud, 4800u);
  EXPECT_EQ(le32(home_.read("rc/rs232c.ini"), off::kBaud), 4800u);
}

TEST_F(SerialSettings, StartUpEndsWhenTheNewerTextCannotBeReadOrTheCacheWritten) {
  // A directory passes the check that the name exists, so the start-up goes on to parse it and
  // fails there, instead of keeping the defaults as it does without a text.
  ASSERT_EQ(::mkdir(home_.rc("rs232c.rc").c_str(), 0755), 0);  // exists, cannot be read
  EXPECT_EQ(load_serial_settings(), 0);
  EXPECT_NE(home_.console.take_output().find("Can't open."), std::string::npos);
  ASSERT_EQ(::rmdir(home_.rc("rs232c.rc").c_str()), 0);

  home_.write("rc/rs232c.rc", "BaudRate=2400\r\n");
  // The parse still succeeds under this fault; it is the cache write that fails. Two messages
  // follow, the file error from the writer and message 201 from load_serial_settings().
  dos::fault::arm_sticky(1);
  EXPECT_EQ(load_serial_settings(), 0);
  dos::fault::disarm();
  std::string out = home_.console.take_output();
  EXPECT_NE(out.find("Can't create."), std::string::npos) << out;
  EXPECT_NE(out.find("cache not written"), std::string::npos) << out;
}

TEST_F(SerialSettings, ReloadWritesTheCacheOnlyAfterAGoodParse) {
  home_.write("rc/rs232c.rc", "BaudRate=2400\r\n");
  reload_serial_settings();
  EXPECT_EQ(le32(home_.read("rc/rs232c.ini"), off::kBaud), 2400u);
  // An old time on the cache makes any rewrite visible.
  set_mtime("rs232c.ini", 1000000);
  // Without its text the parse fails, so the reload must leave both the live record and the cache
  // alone.
  ASSERT_EQ(::remove(home_.rc("rs232c.rc").c_str()), 0);
  reload_serial_settings();
  EXPECT_EQ(serial_settings.baud, 2400u);
  struct stat st {};
  ASSERT_EQ(::stat(home_.rc("rs232c.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000);  // not rewritten
}

// A file that cannot be opened gives an empty string, which the caller checks for. Binary mode
// keeps the carriage returns that the line end check looks at.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The shipped sample, read with the shipped message table, sets exactly
// the defaults: no comment or script line is taken for a key.
TEST_F(SerialSettings, ShippedSampleGivesTheDefaults) {
  // This replaces the table the fixture loaded, so the sample is matched against the shipped key
  // names and not the ones listed above.
  home_.write("rc/string.rc", read_file(KORVAN_RC_DIR "/string.rc"));
  ASSERT_EQ(load_message_table(), 1);
  std::string sample = read_file(KORVAN_RC_DIR "/rs232c.rc");
  ASSERT_FALSE(sample.empty());
  for (size_t i = sample.find('\n'); i != std::string::npos; i = sample.find('\n', i + 1))
    ASSERT_EQ(sample[i - 1], '\r') << "line end at " << i;
  parse(sample);
  SerialSettingsRecord want;
  set_default_serial_settings(want);
  EXPECT_EQ(encode_serial_settings(serial_settings), encode_serial_settings(want));
}

}  // namespace
}  // namespace korvan
