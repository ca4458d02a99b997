// The core under the modem build's table and under the TCP/IP builds' table,
// in one binary: options, usage, the serial settings step of the start-up,
// the settings-file menu's r, and the mark on password lines.
#include "transport/modem/modem_variant.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client_main.h"
#include "client/command_line.h"
#include "client/message_table.h"
#include "client/options_menu_test_fixture.h"
#include "client/settings.h"
#include "client/settings_file_menu.h"
#include "client/start_up.h"
#include "client/string_rc.h"
#include "platform/dos/fs.h"
#include "transport/modem/serial_settings.h"
#include "transport/transport.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;
using testing::set_field;

// Installs `table` for the scope, then the test binary's own table again.
class WithTable {
 public:
  explicit WithTable(const BuildVariant& table) { install_build_variant(table); }
  ~WithTable() { install_build_variant(testing::base_test_variant()); }
};

// The modem table with the terminal left alone, as the tests drive a fake.
BuildVariant modem_test_table() {
  BuildVariant table = modem_variant();
  table.start_terminal = nullptr;
  return table;
}

ClientOptions parse(const std::vector<std::string>& words) { return testing::parse_options(words); }

TEST(ModemVariant, OptionsHaveNoBatchLetter) {
  struct Case {
    std::vector<std::string> args;
    bool tcp_legal, modem_legal;
    bool modem_no_network, modem_verify, modem_forget;
  } cases[] = {
      {{"-nv"}, true, true, true, true, false},    {{"/P"}, true, true, false, false, true},
      {{"-b1"}, true, false, false, false, false}, {{"-b"}, true, false, false, false, false},
      {{"-bn"}, true, true, true, false, false},   {{"-x"}, false, false, false, false, false},
      {{}, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(parse(c.args).legal, c.tcp_legal);
    WithTable modem(modem_test_table());
    const ClientOptions o = parse(c.args);
    EXPECT_EQ(o.legal, c.modem_legal);
    EXPECT_EQ(o.batch_mode, 0);
    if (!o.legal) continue;
    EXPECT_EQ(o.no_network, c.modem_no_network);
    EXPECT_EQ(o.verify, c.modem_verify);
    EXPECT_EQ(o.forget_password, c.modem_forget);
  }
}

TEST(ModemVariant, UsageHasOneLineWithoutTheBatchOption) {
  testing::TempHome home;
  print_usage();
  const std::string tcp = home.console.take_output();
  EXPECT_NE(tcp.find("-b<n>"), std::string::npos);
  WithTable modem(modem_test_table());
  print_usage();
  EXPECT_EQ(home.console.take_output(),
            "\r\nIllegal option.\r\n"
            "korvan [-nvp] (n:noNet mode  v:Verify mailbox  p:clear Password)\r\n");
  EXPECT_EQ(modem_variant().transport_label, std::string("RS232C"));
}

class ModemStartUp : public testing::OptionsHome {
 protected:
  void SetUp() override {
    OptionsHome::SetUp();
    home_.write("rc/string.rc", testing::ascii_string_rc({{271, "LoginUser"}, {276, "BaudRate"}}));
    ASSERT_EQ(load_message_table(), 1);
    home_.write_config("PasswordMode=0\r\n");
    set_field(g_settings.pop_password, "secret");
    std::memset(&serial_settings, 0, sizeof serial_settings);
  }
  void TearDown() override {
    install_build_variant(testing::base_test_variant());
    OptionsHome::TearDown();
  }
  // The settings step with a password stored, under the table in use.
  int load() {
    home_.console.type("secret\r");
    return load_settings(0);
  }
};

TEST_F(ModemStartUp, TheSerialSettingsAreTakenOnlyInTheModemBuild) {
  home_.write("rc/rs232c.rc", "BaudRate=2400\r\nLoginUser=jiro\r\n");
  ASSERT_EQ(load(), 1);
  EXPECT_FALSE(fs::exists(home_.rc("rs232c.ini")));
  EXPECT_EQ(serial_settings.baud, 0u);

  install_build_variant(modem_test_table());
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(serial_settings.baud, 2400u);
  EXPECT_STREQ(serial_settings.login_user, "jiro");
  ASSERT_EQ(fs::file_size(home_.rc("rs232c.ini")), kSerialSettingsSize);
  EXPECT_EQ(fs::status(home_.rc("rs232c.ini")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Unchanged text: the cache is read (a value written into it shows).
  EncodedSerialSettings bytes = encode_serial_settings(serial_settings);
  bytes[serial_offset::kBaud] = 0x80;  // 2400 is 0x0960: 0x0980 = 2432
  home_.write("rc/rs232c.ini", std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(dos::set_mtime(home_.rc("rs232c.rc"), timespec{1000000000, 0}));
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(serial_settings.baud, 2432u);
}

TEST_F(ModemStartUp, AnUnreadableTextOrAnUnwritableCacheEndsTheStartUp) {
  install_build_variant(modem_test_table());
  // Newer than the cache but no file that can be read.
  fs::create_directory(home_.rc("rs232c.rc"));
  EXPECT_EQ(load(), 0);
  EXPECT_NE(home_.console.take_output().find("open."), std::string::npos);
  fs::remove(home_.rc("rs232c.rc"));

  home_.write("rc/rs232c.rc", "BaudRate=2400\r\n");
  fs::create_directory(home_.rc("rs232c.ini"));  // the cache cannot be replaced
  EXPECT_EQ(load(), 0);
  const std::string out = home_.console.take_output();
  EXPECT_NE(out.find("create."), std::string::npos) << out;
  EXPECT_NE(out.find("m201"), std::string::npos) << out;
}

TEST_F(ModemStartUp, KeyREditsRs232cAndCachesItOnlyAfterAGoodParse) {
  set_field(g_settings.editor_command, bin_ + "/editor");
  home_.write("rc/rs232c.rc", "BaudRate=2400\r\n");
  ASSERT_TRUE(dos::set_mtime(home_.rc("rs232c.rc"), timespec{1000000000, 0}));
  script("editor", "printf 'BaudRate=19200\\r\\n' > \"$1\"\n");
  // The TCP/IP builds have no r: the key does nothing.
  std::string out = run(edit_settings_file_menu, "r\r" + kEsc);
  EXPECT_EQ(out.find("m200"), std::string::npos) << out;
  EXPECT_EQ(serial_settings.baud, 0u);
  EXPECT_FALSE(fs::exists(home_.rc("rs232c.ini")));

  install_build_variant(modem_test_table());
  out = run(edit_settings_file_menu, "r\r" + kEsc);
  EXPECT_NE(out.find("m200"), std::string::npos) << out;
  EXPECT_EQ(serial_settings.baud, 19200u);
  EXPECT_TRUE(fs::exists(home_.rc("rs232c.ini")));

  // An edit that leaves no readable file keeps the settings and the cache.
  fs::remove(home_.rc("rs232c.ini"));
  script("editor", "rm \"$1\" && mkdir \"$1\"\n");
  out = run(edit_settings_file_menu, "r\r" + kEsc);
  EXPECT_EQ(serial_settings.baud, 19200u);
  EXPECT_FALSE(fs::exists(home_.rc("rs232c.ini")));
}

int marks = 0;
void count_mark() { ++marks; }

TEST(ModemVariant, PasswordCommandLinesAreMarkedBeforeTheyGo) {
  testing::TempHome home;
  BuildVariant table = testing::base_test_variant();
  table.mark_secret_line = count_mark;
  WithTable marking(table);
  char line[kTransportLineBuffer];
  struct Case {
    const char* command;
    int marks;
  } cases[] = {{"USER", 0}, {"PASS", 1}, {"pass", 1}, {"newpass", 1}, {"QUIT", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    marks = 0;
    // No line is up: the send fails, the mark came first all the same.
    EXPECT_EQ(send_command_line(c.command, "x", line), CommandSend::kFailed);
    EXPECT_EQ(marks, c.marks);
  }
}

}  // namespace
}  // namespace korvan
