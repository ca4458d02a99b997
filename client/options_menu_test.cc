/*
 * Types keys into options_menu and compares what it prints, where a message shows as "m" and its
 * number unless the fixture gives it a text: m12 is the title, m33 the key prompt. The run helper
 * fails a test that leaves keys over, so each key string must take the menu exactly to its exit,
 * with one ESC for each open level. Settings, voice mode and the files in the home are set before
 * the run, because the menu reads them when it draws.
 */
#include "client/options_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/config_rc.h"
#include "client/console_io.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/options_menu_test_fixture.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;

class OptionsMenu : public testing::OptionsHome {};

// --- The options menu itself.

TEST_F(OptionsMenu, OffersTheUserMenuAndThePasswordChangeOnlyWhenTheyExist) {
  struct Row {
    const char* utility;  // nullptr: no utility.rc
    bool password;
    std::string help_tail;
  };
  // The empty utility.rc must act like a missing one. With both keys offered their texts share a
  // line, "m218m15".
  const Row rows[] = {
      {nullptr, false, ""},
      {"", false, ""},
      {"*keys\r\nx: logargs x\r\n", false, "m218\r\n"},
      {nullptr, true, "m15\r\n"},
      {"*keys\r\nx: logargs x\r\n", true, "m218m15\r\n"},
  };
  // Without a network the password change gives up at once.
  g_no_network_mode = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.utility ? row.utility : "(none)") + " " +
                 std::to_string(row.password));
    // The rows share one home: without this the fourth row would still find the third row's file.
    fs::remove(home_.rc("utility.rc"));
    if (row.utility) home_.write("rc/utility.rc", row.utility);
    // The whole word is assigned, so the password bit of the row before cannot linger.
    g_settings.option_word1 =
        uint16_t((1u << kHoldKeyMode) | (row.password << kOfferPasswordChange));
    const bool user_menu = row.utility != nullptr && row.utility[0] != '\0';
    // 'u' opens the user menu (left with ESC) and 'p' the password change
    // only when they are offered; a refused letter is not even held.
    const std::string out = run(options_menu, "u\r" + (user_menu ? kEsc : "") + "p\r" + kEsc);
    const std::string head = "\r\nm12\r\n\r\nm13\r\nm14\r\n" + row.help_tail + "m33";
    EXPECT_EQ(out.substr(0, head.size()), head);
    // m219 comes from the user menu. The password change, cut short, must report m149 and not
    // m148.
    EXPECT_EQ(count_of(out, "m219"), user_menu ? 1u : 0u);
    EXPECT_EQ(count_of(out, "m149"), row.password ? 1u : 0u);
    EXPECT_EQ(count_of(out, "m148"), 0u);
  }
}

TEST_F(OptionsMenu, EachKeyReachesItsSubmenu) {
  // A single folder makes a single page, which is why the headings below read 1/1.
  write_folder("mbox0000", {"Subject: x\r\n\r\nbody\r\n"});
  write_table({{"mbox0000", "Work"}});
  const std::pair<char, const char*> rows[] = {
      {'e', "\r\nm16\r\nm17\r\nm33"},  // the settings files
      {'f', "\r\nm18\r\n"},            // folder maintenance
      {'s', "search in 1/1"},          // the folder search
      {'r', "choose 1/1"},             // attachment decoding
  };
  for (const auto& [key, shown] : rows) {
    SCOPED_TRACE(key);
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): the keys typed, spelled out
    const std::string out = run(options_menu, std::string(1, key) + "\r" + kEsc + kEsc);
    EXPECT_EQ(count_of(out, shown), 1u) << out;
    // The title appears once before the submenu and once after it returns.
    EXPECT_EQ(count_of(out, "m12\r\n"), 2u);
  }
}

TEST_F(OptionsMenu, VoiceModeShowsTheHelpOnlyOnRequest) {
  g_voice_mode = 1;
  home_.write("rc/utility.rc", "*keys\r\nx: logargs x\r\n");
  g_settings.option_word1 |= 1u << kOfferPasswordChange;
  const std::string out = run(options_menu, "?" + kEsc);
  // The first prompt follows the title directly. After '?' the help comes with m218 on a line of
  // its own, then the menu is drawn again, once more without help.
  EXPECT_EQ(out, "\r\nm12\r\nm33?\r\n\r\nm13\r\nm14\r\nm218\r\nm15\r\n\r\nm12\r\nm33\r\n\r\n");
}

TEST_F(OptionsMenu, TheShellKeyRunsTheInterpreterAloneBetweenItsMessages) {
  // The shell command is itself a message, so a string.rc naming the logging script, once loaded,
  // puts that script in the shell's place.
  home_.write("rc/string.rc", testing::ascii_string_rc({{msg::kShell, "logargs"}}));
  ASSERT_EQ(load_message_table(), 1);
  const int suspends = home_.console.suspends;
  const std::string out = run(options_menu, "d\r" + kEsc);
  EXPECT_EQ(log(), "\n");  // no argument at all: an interactive shell
  // The console is given up once for the child program; the count is compared with its value
  // before the run.
  EXPECT_EQ(home_.console.suspends, suspends + 1);
  EXPECT_NE(out.find("m33d\r\n\r\n\r\nm35\r\n\r\nm36\r\n"), std::string::npos) << out;
}

TEST_F(OptionsMenu, TheTrashKeyEmptiesTheTrash) {
  write_folder("trash", {"Subject: old\r\n\r\nbody\r\n", "Subject: older\r\n\r\nbody\r\n"});
  run(options_menu, "t\r" + kEsc);
  EXPECT_EQ(dos::file_size64(home_.dir() + "/mailbox/trash"), 0u);
  // The index must be emptied along with the text, or it would still list messages that are gone.
  EXPECT_EQ(dos::file_size64(home_.dir() + "/mailbox/trash.idx"), 0u);
}

}  // namespace
}  // namespace korvan
