/*
 * Runs the settings-file menu with typed keys and a shell script as the editor, then checks the
 * live settings, the cache korvan.ini and the index files. SetUp parses a known config.rc and
 * dates it far in the past, so that a script which writes the file gives it a later time. Each
 * test then picks an editor script, feeds the menu its keys and compares the console output,
 * g_settings and the files in the home directory. The tests share the global settings record, so
 * the order of setup steps matters.
 */
#include "client/settings_file_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/config_rc.h"
#include "client/console_io.h"
#include "client/message_table.h"
#include "client/options_menu_test_fixture.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;
using testing::set_field;

// --- Editing the settings files.

class SettingsEditing : public testing::OptionsHome {
 protected:
  // The password and the editor command are set after the parse, because a parse starts from the
  // defaults and would put "edit" back as the editor.
  void SetUp() override {
    OptionsHome::SetUp();
    home_.write_config("ViewerCommand=view\r\n");
    ASSERT_EQ(parse_config_file(), 1);
    set_field(g_settings.pop_password, "secret");
    g_settings.option_word1 |= 1u << kHoldKeyMode;
    set_field(g_settings.editor_command, bin_ + "/editor");
    // The file looks old, so that a save is always later.
    ASSERT_TRUE(dos::set_mtime(home_.rc("config.rc"), timespec{1000000000, 0}));
    // Drops what the setup printed, so that the output a test examines starts with the menu.
    home_.console.take_output();
  }
  void editor(const std::string& body) { script("editor", body); }
  // An editor that saves `config` (LF lines) as config.rc in CR LF.
  void editor_saving(const std::string& config) {
    // The text goes to a file of its own and sed adds a CR to each line on the way to "$1", the
    // path the menu hands to the editor.
    home_.write("new-config", config);
    editor("sed 's/$/\\r/' \"" + home_.dir() + "/new-config\" > \"$1\"\n");
  }
  // Returns the text at a record offset, up to its first zero byte. The size check comes first
  // because the offset is only valid inside a full record; a short or empty read gives "(no
  // cache)", which matches no expected value.
  std::string cached_field(size_t offset) const {
    const std::string cache = home_.read("rc/korvan.ini");
    if (cache.size() < kSettingsRecordSize) return "(no cache)";
    return std::string(cache.c_str() + offset);
  }

  // Holds the four required keys with the same account as SetUp, so a reload from it keeps the
  // password.
  const std::string base_config_ =
      "UserName=taro\nPopServer=mail.example.jp\nPopAddress=0\nKanjiCode=jis\n";
};

TEST_F(SettingsEditing, ASavedConfigIsReloadedCachedAndSwitchesTheConsole) {
  editor_saving(base_config_ + "ViewerCommand=newview\nMachineType=PC98\n");
  const std::string out = run(edit_settings_file_menu, "c\r" + kEsc);
  EXPECT_STREQ(g_settings.viewer_command, "newview");
  // Same user and server: the password stays and is not asked for.
  EXPECT_STREQ(g_settings.pop_password, "secret");
  // m52 is the password prompt, which AnotherUserIsAskedForThePassword expects to see.
  EXPECT_EQ(out.find("m52"), std::string::npos);
  EXPECT_EQ(cached_field(settings_offset::kViewerCommand), "newview");
  EXPECT_EQ(current_put_char(), &put_char_pc98);
}

TEST_F(SettingsEditing, OnlyALaterTimeCountsAsAChange) {
  struct Row {
    const char* what;
    std::string editor;
    bool reloaded;
  };
  // sed writes to a second file that is then copied back: redirecting straight onto "$1" would
  // empty it before sed could read it.
  const std::string save = "sed 's/view/other/' \"$1\" > \"$1.new\" && cat \"$1.new\" > \"$1\"\n";
  const Row rows[] = {
      {"left without saving", ":\n", false},
      {"saved with the old time", save + "touch -d @1000000000 \"$1\"\n", false},
      {"saved with an earlier time", save + "touch -d @999999999 \"$1\"\n", false},
      {"saved", save, true},
  };
  // The reloading row stands last: its reload resets the editor command to the default, so a row
  // after it would no longer run the script. The cache is removed each time because its presence
  // afterwards is the sign of a reload.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(home_.rc("korvan.ini"));
    set_field(g_settings.viewer_command, "view");
    home_.write_config("ViewerCommand=view\r\n");
    ASSERT_TRUE(dos::set_mtime(home_.rc("config.rc"), timespec{1000000000, 0}));
    editor(row.editor);
    run(edit_settings_file_menu, "c\r" + kEsc);
    EXPECT_STREQ(g_settings.viewer_command, row.reloaded ? "other" : "view");
    EXPECT_EQ(fs::exists(home_.rc("korvan.ini")), row.reloaded);
  }
}

// The saved file lacks KanjiCode, so the parse fails and none of its values go live. The cache is
// still written, from the old record, and the new server name raises no password prompt.
TEST_F(SettingsEditing, ABrokenConfigKeepsTheLiveSettingsWhichTheCacheGets) {
  editor_saving("UserName=taro\nPopServer=other.example.jp\nPopAddress=0\nViewerCommand=new\n");
  const std::string out = run(edit_settings_file_menu, "c\r" + kEsc);
  EXPECT_NE(out.find("missing KanjiCode"), std::string::npos) << out;
  EXPECT_STREQ(g_settings.viewer_command, "view");
  EXPECT_STREQ(g_settings.mail_server_host, "mail.example.jp");
  EXPECT_STREQ(g_settings.pop_password, "secret");
  EXPECT_EQ(cached_field(settings_offset::kViewerCommand), "view");
  EXPECT_EQ(out.find("m52"), std::string::npos);
}

TEST_F(SettingsEditing, AnotherUserIsAskedForThePassword) {
  editor_saving("UserName=jiro\nPopServer=mail.example.jp\nPopAddress=0\nKanjiCode=jis\n");
  // The prompt takes "newpass" and its Enter before the menu reads on; the final Esc then leaves
  // the menu.
  const std::string out = run(edit_settings_file_menu, "c\rnewpass\r" + kEsc);
  EXPECT_NE(out.find("m52"), std::string::npos);
  EXPECT_STREQ(g_settings.user_name, "jiro");
  EXPECT_STREQ(g_settings.pop_password, "newpass");
  EXPECT_EQ(cached_field(settings_offset::kUserName), "jiro");
  // The cache never holds the password in clear.
  EXPECT_EQ(home_.read("rc/korvan.ini").find("newpass"), std::string::npos);
}

using SettingsEditingDeathTest = SettingsEditing;

// The changed user brings up the password prompt, so this Esc is read there and not by the menu.
// EXPECT_EXIT runs the block in a child process, which keeps the exit from ending the test
// program.
TEST_F(SettingsEditingDeathTest, EscAtThePasswordPromptEndsTheRunWithStatusOne) {
  editor_saving("UserName=jiro\nPopServer=mail.example.jp\nPopAddress=0\nKanjiCode=jis\n");
  EXPECT_EXIT(
      {
        home_.console.type("c\r" + kEsc);
        edit_settings_file_menu();
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(SettingsEditing, SignaturesAndTheAddressBookAreIndexedAfterEditing) {
  struct Row {
    char key;
    const char* file;
    std::string content;
    const char* index;  // nullptr: nothing depends on the file
    uint64_t index_size;
  };
  // Each indexed file holds two entries, and an index takes 62 bytes per entry, so both sizes are
  // 2 * 62 = 124.
  const Row rows[] = {
      {'s', "signatur.rc", "*signature* work\r\n-- \r\nTaro\r\n*signature home\r\nT.\r\n",
       "signatur.db", uint64_t{2} * 62},
      {'a', "reserved.rc", "*address\r\ntaro@example.jp\r\n*alias team\r\na@example.jp\r\n",
       "reserved.db", uint64_t{2} * 62},
      {'e', "encode.bat", "uuencode \"$1\"\r\n", nullptr, 0},
      {'d', "decode.bat", "uudecode \"$1\"\r\n", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // The file does not exist before: the one the editor creates is new.
    ASSERT_FALSE(fs::exists(home_.rc(row.file)));
    home_.write("fixture", row.content);
    // Copies the bytes as they are, since the content already has its CR LF ends.
    editor("cat \"" + home_.dir() + "/fixture\" > \"$1\"\n");
    run(edit_settings_file_menu, std::string(1, row.key) + "\r" + kEsc);
    EXPECT_EQ(home_.read("rc/" + std::string(row.file)), row.content);
    if (row.index) {
      EXPECT_EQ(dos::file_size64(home_.rc(row.index)), row.index_size);
    }
    // The cache belongs to config.rc alone; editing these files must not write it.
    EXPECT_FALSE(fs::exists(home_.rc("korvan.ini")));
  }
}

TEST_F(SettingsEditing, VoiceModeShowsTheFileKeysOnlyOnRequest) {
  g_voice_mode = 1;
  // m17, the list of keys, must come after the "?" and not with the first prompt; the menu heading
  // m16 is then shown again.
  const std::string out = run(edit_settings_file_menu, "?" + kEsc);
  EXPECT_EQ(out, "\r\nm16\r\nm33?\r\n\r\nm17\r\n\r\nm16\r\nm33\r\n\r\n");
}

}  // namespace
}  // namespace korvan
