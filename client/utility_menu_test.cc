/*
 * Exercises the utility.rc reader and the menu loop built on it. Most tests write a small file
 * into the fixture's home, then either call the display, key and command readers directly or drive
 * a menu with scripted keystrokes and compare console output and command log. Every reader call
 * opens the path again, so a test can rewrite the file between calls. In expected output, m219 is
 * the menu title and m33 the key prompt.
 */
#include "client/utility_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/message_table.h"
#include "client/options_menu.h"
#include "client/options_menu_test_fixture.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;

class UtilityMenu : public testing::OptionsHome {};

// --- The user menu of utility.rc.

TEST_F(UtilityMenu, FileSectionsCommentsAndKeys) {
  const std::string path = home_.rc("utility.rc");
  home_.write("rc/utility.rc",
              "# the user menu\r\n"
              "*display\r\n"
              "a: read mail\r\n"
              "\r\n"
              "; a comment inside the display\r\n"
              "b: backup\r\n"
              "*keys \r\n"
              "z: still shown\r\n"
              "*KEYS\r\n"
              "a:  logargs one   two\r\n"
              "B: logargs upper\r\n"
              "n no command\r\n"
              "# c: logargs commented\r\n"
              "b:logargs b\r\n"
              "a: logargs second a\r\n"
              "*Display\r\n"
              "x: shown again\r\n");
  // "*keys " has a trailing blank, so it is six bytes, not five, and fails the size test: it is
  // shown as text and the display section goes on through "z:".
  EXPECT_EQ(show_utility_display(path), 1);
  EXPECT_EQ(home_.console.take_output(),
            "a: read mail\r\nb: backup\r\n*keys \r\nz: still shown\r\nx: shown again\r\n");
  std::string keys;
  // The second 'a' and the 'n' line without a ':' both count; ESC is appended but not counted.
  EXPECT_EQ(collect_utility_keys(&keys, path), 5);
  EXPECT_EQ(keys, "aBnba" + kEsc);
  g_voice_mode = 1;
  EXPECT_EQ(collect_utility_keys(&keys, path), 5);
  EXPECT_EQ(keys, "aBnba" + kEsc + "?");

  // Lookup is case-sensitive and stops at the first matching line with a ':', so the second 'a' is
  // never reached.
  const std::pair<char, const char*> commands[] = {
      {'a', "logargs one   two"},
      {'b', "logargs b"},
      {'B', "logargs upper"},
      {'n', ""},  // a key line without ':'
      {'z', ""},  // display lines are no key lines
      {'x', ""},
      {'c', ""},
  };
  for (const auto& [key, command] : commands) {
    EXPECT_EQ(find_utility_command(key, path), command) << key;
  }
}

TEST_F(UtilityMenu, KeysAreAtMostTwentyAndLongLinesStayWhole) {
  const std::string path = home_.rc("utility.rc");
  std::string text = "*keys\r\n";
  for (char c = 'a'; c <= 'y'; ++c) text += std::string(1, c) + ": logargs\r\n";
  home_.write("rc/utility.rc", text);
  std::string keys;
  EXPECT_EQ(collect_utility_keys(&keys, path), 20);
  EXPECT_EQ(keys, "abcdefghijklmnopqrst" + kEsc);

  // Read in 127-byte pieces, the tail of this line would be a key 'q'.
  const std::string long_command = "logargs " + std::string(117, 'x');
  // "k:" and the 125-byte command fill 127 bytes, which puts 'q' first in a second piece.
  home_.write("rc/utility.rc", "*keys\nk:" + long_command + "q:evil\n");
  EXPECT_EQ(collect_utility_keys(&keys, path), 1);
  EXPECT_EQ(keys, "k" + kEsc);
  EXPECT_EQ(find_utility_command('q', path), "");
  // The text after the first ':' is 131 bytes; the cut at 128 leaves it ending in "q:e".
  EXPECT_EQ(find_utility_command('k', path), (long_command + "q:evil").substr(0, 128));

  EXPECT_EQ(collect_utility_keys(&keys, home_.rc("missing.rc")), -1);
  EXPECT_EQ(show_utility_display(home_.rc("missing.rc")), 0);
}

TEST_F(UtilityMenu, TheShippedUserMenuOffersItsFourCommands) {
  const std::string path = std::string(KORVAN_RC_DIR) + "/utility.rc";
  ASSERT_EQ(show_utility_display(path), 1);
  EXPECT_EQ(count_of(home_.console.take_output(), "\r\n"), 3u);
  std::string keys;
  ASSERT_EQ(collect_utility_keys(&keys, path), 4);
  EXPECT_EQ(keys, "fwti" + kEsc);
  EXPECT_EQ(find_utility_command('f', path), "df -h");
  EXPECT_EQ(find_utility_command('i', path), "id");
}

TEST_F(UtilityMenu, RunsTheCommandOfTheKeyAsWords) {
  home_.write("rc/utility.rc",
              "*display\r\na: say a\r\n*keys\r\na: logargs one  two;$(id)\r\n"
              "B: logargs upper\r\nn nothing\r\n");
  // 'a' runs; 'B' is taken as 'b', which is no key; 'n' has no command.
  const std::string out = run(options_menu, "u\ra\rB\rn\r" + kEsc + kEsc);
  EXPECT_EQ(log(), "one two;$(id)\n");
  // The menu is drawn on entry, after 'a' and after 'n'; 'B' is refused while waiting for a key,
  // so it causes no redraw.
  EXPECT_EQ(count_of(out, "m219\r\na: say a\r\nm33"), 3u) << out;
  EXPECT_NE(out.find("cannot run <>"), std::string::npos);
}

TEST_F(UtilityMenu, InVoiceModeShowsTheDisplayOnlyOnRequest) {
  g_voice_mode = 1;
  home_.write("rc/utility.rc", "*display\r\na: say a\r\n*keys\r\na: logargs a\r\n");
  const std::string out = run(utility_menu, "?" + kEsc);
  EXPECT_EQ(out, "m219\r\nm33?\r\na: say a\r\nm219\r\nm33\r\n");
  EXPECT_EQ(log(), "");
}

TEST_F(UtilityMenu, WithoutKeysReturnsAtOnce) {
  home_.write("rc/utility.rc", "*display\r\nnothing to choose\r\n");
  // A key count of 0 returns before the prompt, so m33 is absent and no input is needed.
  EXPECT_EQ(run(utility_menu, ""), "m219\r\nnothing to choose\r\n");
}

}  // namespace
}  // namespace korvan
