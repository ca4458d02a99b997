#include "client/options_menu.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/console_io.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/settings_cache.h"
#include "client/store/records.h"
#include "client/test_support.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;

const std::string kSeparator = "$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\r\n";
const std::string kEsc = "\x1b";

template <size_t N>
void set_field(char (&field)[N], const std::string& text) {
  ASSERT_LT(text.size(), N);
  std::fill(field, field + N, '\0');
  text.copy(field, text.size());
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class OptionsMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("rc/string.rc", testing::ascii_string_rc({{22, "[%s] %d/%d"},
                                                          {23, "choose %d/%d"},
                                                          {28, "search in %d/%d"},
                                                          {43, "[%s %s]"},
                                                          {140, "searching %s"},
                                                          {141, "found <%s> in %d"},
                                                          {144, "hit at %d"},
                                                          {154, "cannot run <%s>"}}));
    ASSERT_EQ(load_message_table(), 1);
    g_settings.option_word1 = 1u << kHoldKeyMode;
    g_settings.option_word2 = 0;
    g_settings.screen_lines = 24;
    tmp_ = home_.dir() + "/tmp/";
    fs::create_directories(tmp_);
    g_paths.temp = tmp_;
    bin_ = home_.dir() + "/bin";
    const char* path = getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    setenv("LOG", log_path().c_str(), 1);
    // Every argument the test programs get, one run per line.
    script("logargs", "echo \"$*\" >> \"$LOG\"\n");
    select_console_output('D');
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("LOG");
    g_voice_mode = 0;
    g_no_network_mode = 0;
    select_console_output('D');
  }

  std::string log_path() const { return home_.dir() + "/log"; }
  std::string log() const { return home_.read("log"); }
  void script(const std::string& name, const std::string& body) {
    home_.write("bin/" + name, "#!/bin/sh\n" + body);
    fs::permissions(bin_ + "/" + name, fs::perms(0755));
  }
  // Runs `menu` on the typed keys; every key must be taken.
  std::string run(void (*menu)(), const std::string& keys) {
    home_.console.take_output();
    home_.console.type(keys);
    menu();
    EXPECT_FALSE(home_.console.key_waiting()) << "keys left over";
    return home_.console.take_output();
  }

  // A folder of the given message texts (header lines, empty line, body).
  void write_folder(const std::string& name, const std::vector<std::string>& texts) {
    std::string data, index;
    for (const std::string& text : texts) {
      data += kSeparator + text;
      store::MessageIndexRecord r;
      r.status = '*';
      set_field(r.date, " 5 Jan 08:03");
      set_field(r.name, "sender");
      set_field(r.subject, "subject");
      r.size = uint32_t(kSeparator.size() + text.size());
      uint8_t b[store::kIndexRecordSize];
      store::encode_index_record(r, b);
      index.append(reinterpret_cast<char*>(b), sizeof b);
    }
    home_.write("mailbox/" + name, data);
    home_.write("mailbox/" + name + ".idx", index);
  }
  void write_table(const std::vector<std::pair<std::string, std::string>>& folders) {
    std::string table;
    for (const auto& [name, title] : folders) {
      store::FolderRecord r;
      r.count = uint16_t(dos::file_size64(home_.dir() + "/mailbox/" + name + ".idx") /
                         store::kIndexRecordSize);
      set_field(r.name, name);
      set_field(r.title, title);
      uint8_t b[store::kFolderRecordSize];
      store::encode_folder_record(r, b);
      table.append(reinterpret_cast<char*>(b), sizeof b);
    }
    home_.write("mailbox/mbox.tbl", table);
  }

  testing::TempHome home_;
  std::string tmp_, bin_, saved_path_;
};

// --- The options menu itself.

TEST_F(OptionsMenu, OffersTheUserMenuAndThePasswordChangeOnlyWhenTheyExist) {
  struct Row {
    const char* utility;  // nullptr: no utility.rc
    bool password;
    std::string help_tail;
  };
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
    fs::remove(home_.rc("utility.rc"));
    if (row.utility) home_.write("rc/utility.rc", row.utility);
    g_settings.option_word1 =
        uint16_t((1u << kHoldKeyMode) | (row.password << kOfferPasswordChange));
    const bool user_menu = row.utility != nullptr && row.utility[0] != '\0';
    // 'u' opens the user menu (left with ESC) and 'p' the password change
    // only when they are offered; a refused letter is not even held.
    const std::string out = run(options_menu, "u\r" + (user_menu ? kEsc : "") + "p\r" + kEsc);
    const std::string head = "\r\nm12\r\n\r\nm13\r\nm14\r\n" + row.help_tail + "m33";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(count_of(out, "m219"), user_menu ? 1u : 0u);
    EXPECT_EQ(count_of(out, "m149"), row.password ? 1u : 0u);
    EXPECT_EQ(count_of(out, "m148"), 0u);
  }
}

TEST_F(OptionsMenu, EachKeyReachesItsSubmenu) {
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
    const std::string out = run(options_menu, std::string(1, key) + "\r" + kEsc + kEsc);
    EXPECT_EQ(count_of(out, shown), 1u) << out;
    EXPECT_EQ(count_of(out, "m12\r\n"), 2u);
  }
}

TEST_F(OptionsMenu, VoiceModeShowsTheHelpOnlyOnRequest) {
  g_voice_mode = 1;
  home_.write("rc/utility.rc", "*keys\r\nx: logargs x\r\n");
  g_settings.option_word1 |= 1u << kOfferPasswordChange;
  const std::string out = run(options_menu, "?" + kEsc);
  EXPECT_EQ(out, "\r\nm12\r\nm33?\r\n\r\nm13\r\nm14\r\nm218\r\nm15\r\n\r\nm12\r\nm33\r\n\r\n");
}

TEST_F(OptionsMenu, TheShellKeyRunsTheInterpreterAloneBetweenItsMessages) {
  home_.write("rc/string.rc", testing::ascii_string_rc({{198, "logargs"}}));
  ASSERT_EQ(load_message_table(), 1);
  const int suspends = home_.console.suspends;
  const std::string out = run(options_menu, "d\r" + kEsc);
  EXPECT_EQ(log(), "\n");  // no argument at all: an interactive shell
  EXPECT_EQ(home_.console.suspends, suspends + 1);
  EXPECT_NE(out.find("m33d\r\n\r\n\r\nm35\r\n\r\nm36\r\n"), std::string::npos) << out;
}

TEST_F(OptionsMenu, TheTrashKeyEmptiesTheTrash) {
  write_folder("trash", {"Subject: old\r\n\r\nbody\r\n", "Subject: older\r\n\r\nbody\r\n"});
  run(options_menu, "t\r" + kEsc);
  EXPECT_EQ(dos::file_size64(home_.dir() + "/mailbox/trash"), 0u);
  EXPECT_EQ(dos::file_size64(home_.dir() + "/mailbox/trash.idx"), 0u);
}

// --- Editing the settings files.

class SettingsEditing : public OptionsMenu {
 protected:
  void SetUp() override {
    OptionsMenu::SetUp();
    home_.write_config("ViewerCommand=view\r\n");
    ASSERT_EQ(parse_config_file(), 1);
    set_field(g_settings.pop_password, "secret");
    g_settings.option_word1 |= 1u << kHoldKeyMode;
    set_field(g_settings.editor_command, bin_ + "/editor");
    // The file looks old, so that a save is always later.
    ASSERT_TRUE(dos::set_mtime(home_.rc("config.rc"), timespec{1000000000, 0}));
    home_.console.take_output();
  }
  void editor(const std::string& body) { script("editor", body); }
  // An editor that saves `config` (LF lines) as config.rc in CR LF.
  void editor_saving(const std::string& config) {
    home_.write("new-config", config);
    editor("sed 's/$/\\r/' \"" + home_.dir() + "/new-config\" > \"$1\"\n");
  }
  std::string cached_field(size_t offset) const {
    const std::string cache = home_.read("rc/korvan.ini");
    if (cache.size() < kSettingsRecordSize) return "(no cache)";
    return std::string(cache.c_str() + offset);
  }

  const std::string base_config_ =
      "UserName=taro\nPopServer=mail.example.jp\nPopAddress=0\nKanjiCode=jis\n";
};

TEST_F(SettingsEditing, ASavedConfigIsReloadedCachedAndSwitchesTheConsole) {
  editor_saving(base_config_ + "ViewerCommand=newview\nMachineType=PC98\n");
  const std::string out = run(edit_settings_file_menu, "c\r" + kEsc);
  EXPECT_STREQ(g_settings.viewer_command, "newview");
  // Same user and server: the password stays and is not asked for.
  EXPECT_STREQ(g_settings.pop_password, "secret");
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
  const std::string save = "sed 's/view/other/' \"$1\" > \"$1.new\" && cat \"$1.new\" > \"$1\"\n";
  const Row rows[] = {
      {"left without saving", ":\n", false},
      {"saved with the old time", save + "touch -d @1000000000 \"$1\"\n", false},
      {"saved with an earlier time", save + "touch -d @999999999 \"$1\"\n", false},
      {"saved", save, true},
  };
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
  const std::string out = run(edit_settings_file_menu, "c\rnewpass\r" + kEsc);
  EXPECT_NE(out.find("m52"), std::string::npos);
  EXPECT_STREQ(g_settings.user_name, "jiro");
  EXPECT_STREQ(g_settings.pop_password, "newpass");
  EXPECT_EQ(cached_field(settings_offset::kUserName), "jiro");
  // The cache never holds the password in clear.
  EXPECT_EQ(home_.read("rc/korvan.ini").find("newpass"), std::string::npos);
}

using SettingsEditingDeathTest = SettingsEditing;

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
  const Row rows[] = {
      {'s', "signatur.rc", "*signature* work\r\n-- \r\nTaro\r\n*signature home\r\nT.\r\n",
       "signatur.db", 2 * 62},
      {'a', "reserved.rc", "*address\r\ntaro@example.jp\r\n*alias team\r\na@example.jp\r\n",
       "reserved.db", 2 * 62},
      {'e', "encode.bat", "uuencode \"$1\"\r\n", nullptr, 0},
      {'d', "decode.bat", "uudecode \"$1\"\r\n", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // The file does not exist before: the one the editor creates is new.
    ASSERT_FALSE(fs::exists(home_.rc(row.file)));
    home_.write("fixture", row.content);
    editor("cat \"" + home_.dir() + "/fixture\" > \"$1\"\n");
    run(edit_settings_file_menu, std::string(1, row.key) + "\r" + kEsc);
    EXPECT_EQ(home_.read("rc/" + std::string(row.file)), row.content);
    if (row.index) {
      EXPECT_EQ(dos::file_size64(home_.rc(row.index)), row.index_size);
    }
    EXPECT_FALSE(fs::exists(home_.rc("korvan.ini")));
  }
}

TEST_F(SettingsEditing, VoiceModeShowsTheFileKeysOnlyOnRequest) {
  g_voice_mode = 1;
  const std::string out = run(edit_settings_file_menu, "?" + kEsc);
  EXPECT_EQ(out, "\r\nm16\r\nm33?\r\n\r\nm17\r\n\r\nm16\r\nm33\r\n\r\n");
}

// --- The folder search.

class FolderSearch : public OptionsMenu {
 protected:
  void SetUp() override {
    OptionsMenu::SetUp();
    write_folder("mbox0000", {"From: a\r\nSubject: hello\r\n\r\nneedle one\r\nneedle two\r\n"
                              "needle three\r\n",
                              "From: b\r\nSubject: plain\r\n\r\nnothing here\r\n",
                              "From: c\r\nSubject: a needle up here\r\n\r\nbody\r\n"});
    write_folder("mbox0001", {"From: d\r\nSubject: x\r\n\r\nnothing\r\n",
                              "From: e\r\nSubject: y\r\n\r\nA NEEDLE, loud\r\n"});
    write_folder("mbox0002", {});
    write_table({{"mbox0000", "Work"}, {"mbox0002", "Empty"}, {"mbox0001", "Home"}});
  }
};

TEST_F(FolderSearch, AllFoldersOneHitPerMessageTabToTheNextAndTheTextIsKept) {
  g_settings.option_word1 |= 1u << kIgnoreCaseSearch;
  // Enter in the chooser: every folder. Tab at each hit goes on. The second
  // round takes the text offered again with a bare Enter.
  const std::string round = "\t\t\t";
  const std::string out = run(search_folders, "\rneedle\r" + round + "\r\r" + round + kEsc);
  EXPECT_EQ(count_of(out, "m143"), 2u);
  EXPECT_EQ(count_of(out, "found <needle> in 3"), 2u);
  // The three lines of message 1 make one hit; the header of message 3 is
  // searched; the empty folder is not announced.
  const size_t work = out.find("searching Work");
  const size_t first = out.find("hit at 1", work);
  const size_t third = out.find("hit at 3", first);
  const size_t home = out.find("searching Home", third);
  const size_t second = out.find("hit at 2", home);
  EXPECT_LT(second, out.find("found <needle> in 3")) << out;
  EXPECT_EQ(count_of(out, "hit at "), 6u) << out;
  EXPECT_EQ(count_of(out, "searching Empty"), 0u);
  // The hit menu names the folder and the message.
  EXPECT_NE(out.find("[Work 3]"), std::string::npos);
}

TEST_F(FolderSearch, EscAtAHitEndsTheWholeSearchWithTheHitsSoFar) {
  g_settings.option_word1 |= 1u << kIgnoreCaseSearch;
  const std::string out = run(search_folders, "\rneedle\r\t" + kEsc + kEsc);
  EXPECT_NE(out.find("hit at 3"), std::string::npos);
  EXPECT_NE(out.find("found <needle> in 2"), std::string::npos) << out;
  EXPECT_EQ(out.find("searching Home"), std::string::npos);
}

TEST_F(FolderSearch, OneFolderCaseAndWhatIsSearched) {
  struct Row {
    const char* folder;  // the number typed in the chooser
    bool ignore_case;
    std::string text;
    std::string hits;  // the "hit at" numbers in order
    const char* result;
  };
  const Row rows[] = {
      {"3", true, "needle", "2", "found <needle> in 1"},
      {"3", false, "needle", "", "m142"},
      {"3", false, "NEEDLE", "2", "found <NEEDLE> in 1"},
      {"1", false, "$$$Korvan", "", "m142"},  // separator lines are not searched
      {"1", false, "Subject: a needle", "3", "found <Subject: a needle> in 1"},
      {"1", false, "needle", "13", "found <needle> in 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + (row.ignore_case ? " ignoring case" : ""));
    g_settings.option_word1 =
        uint16_t((1u << kHoldKeyMode) | (row.ignore_case << kIgnoreCaseSearch));
    const std::string tabs(row.hits.size(), '\t');
    const std::string out =
        run(search_folders, std::string(row.folder) + "\r" + row.text + "\r" + tabs + kEsc);
    std::string hits;
    for (size_t at = out.find("hit at "); at != std::string::npos;
         at = out.find("hit at ", at + 1)) {
      hits += out[at + 7];
    }
    EXPECT_EQ(hits, row.hits);
    EXPECT_NE(out.find(row.result), std::string::npos) << out;
    EXPECT_EQ(out.find("m143"), std::string::npos);
  }
}

TEST_F(FolderSearch, TheTailOfALongLineIsNeverASeparator) {
  // Read in 999-byte pieces, this body line's second piece begins like a
  // separator; counting it would number the later hit 3.
  write_folder("mbox0002", {"Subject: long\r\n\r\n" + std::string(999, 'x') + "$$$Korvan$$$ x\r\n",
                            "Subject: short\r\n\r\nneedle\r\n"});
  const std::string out = run(search_folders, "2\rneedle\r\t" + kEsc);
  EXPECT_EQ(count_of(out, "hit at "), 1u) << out;
  EXPECT_NE(out.find("hit at 2"), std::string::npos) << out;
}

TEST_F(FolderSearch, EscAtTheTextGoesBackToTheChooserAndAnEmptyTextAsksAgain) {
  const std::string out = run(search_folders, "1\r" + kEsc + "1\r\rplain\r\t" + kEsc);
  EXPECT_EQ(count_of(out, "m139"), 3u);
  EXPECT_EQ(count_of(out, "search in"), 3u);
  EXPECT_NE(out.find("found <plain> in 1"), std::string::npos) << out;
}

// --- Decoding attachments from a folder.

class AttachmentDecoding : public OptionsMenu {
 protected:
  void SetUp() override {
    OptionsMenu::SetUp();
    // decode.bat (a shell script) records the message file it was given and
    // its switches.
    home_.write("rc/decode.bat", "cat \"$1\" > \"$LOG.message\"\necho \"$2\" >> \"$LOG\"\n");
    write_folder("mbox0000", {"From: a\r\nX-Attachments: -uu a.txt\r\nSubject: files\r\n\r\n"
                              "begin 644 a.txt\r\nend\r\n",
                              "From: b\r\nSubject: second\r\n\r\nbody\r\n"});
    write_table({{"mbox0000", "Work"}});
  }
};

TEST_F(AttachmentDecoding, TheMessagesGoToDecodeBatWithTheSwitchesOfTheFirst) {
  // Folder 1, messages 1-2, the switches as offered with "x" added, the
  // current directory; then ESC at the list and at the chooser.
  const std::string out = run(decode_attachment_menu, "1\r1-2\rx\r\r" + kEsc + kEsc);
  EXPECT_EQ(log(), "uux\n") << out;
  const std::string given = home_.read("log.message");
  EXPECT_NE(given.find("X-Attachments: -uu a.txt\r\n"), std::string::npos) << given;
  EXPECT_NE(given.find("Subject: second\r\n"), std::string::npos);
  EXPECT_EQ(given.find("$$$Korvan$$$"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the temporary message file is left";
}

TEST_F(AttachmentDecoding, EscAtTheSwitchesDecodesNothing) {
  run(decode_attachment_menu, "1\r1\r" + kEsc + kEsc + kEsc);
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(AttachmentDecoding, AMessageThatCannotBeExtractedIsNotDecoded) {
  fs::remove(home_.dir() + "/mailbox/mbox0000");  // the index still lists two
  const std::string out = run(decode_attachment_menu, "1\r1\r" + kEsc + kEsc);
  EXPECT_NE(out.find("File Error"), std::string::npos) << out;
  EXPECT_EQ(out.find("m100"), std::string::npos);
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(AttachmentDecoding, AnEmptyFolderSaysSoAndGoesBackToTheChooser) {
  write_folder("mbox0000", {});
  const std::string out = run(decode_attachment_menu, "1\r" + kEsc);
  EXPECT_NE(out.find("m77"), std::string::npos) << out;
}

// --- The user menu of utility.rc.

TEST_F(OptionsMenu, UtilityFileSectionsCommentsAndKeys) {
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
  EXPECT_EQ(show_utility_display(path), 1);
  EXPECT_EQ(home_.console.take_output(),
            "a: read mail\r\nb: backup\r\n*keys \r\nz: still shown\r\nx: shown again\r\n");
  std::string keys;
  EXPECT_EQ(collect_utility_keys(&keys, path), 5);
  EXPECT_EQ(keys, "aBnba" + kEsc);
  g_voice_mode = 1;
  EXPECT_EQ(collect_utility_keys(&keys, path), 5);
  EXPECT_EQ(keys, "aBnba" + kEsc + "?");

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

TEST_F(OptionsMenu, UtilityKeysAreAtMostTwentyAndLongLinesStayWhole) {
  const std::string path = home_.rc("utility.rc");
  std::string text = "*keys\r\n";
  for (char c = 'a'; c <= 'y'; ++c) text += std::string(1, c) + ": logargs\r\n";
  home_.write("rc/utility.rc", text);
  std::string keys;
  EXPECT_EQ(collect_utility_keys(&keys, path), 20);
  EXPECT_EQ(keys, "abcdefghijklmnopqrst" + kEsc);

  // Read in 127-byte pieces, the tail of this line would be a key 'q'.
  const std::string long_command = "logargs " + std::string(117, 'x');
  home_.write("rc/utility.rc", "*keys\nk:" + long_command + "q:evil\n");
  EXPECT_EQ(collect_utility_keys(&keys, path), 1);
  EXPECT_EQ(keys, "k" + kEsc);
  EXPECT_EQ(find_utility_command('q', path), "");
  EXPECT_EQ(find_utility_command('k', path), (long_command + "q:evil").substr(0, 128));

  EXPECT_EQ(collect_utility_keys(&keys, home_.rc("missing.rc")), -1);
  EXPECT_EQ(show_utility_display(home_.rc("missing.rc")), 0);
}

TEST_F(OptionsMenu, TheShippedUserMenuOffersItsFourCommands) {
  const std::string path = std::string(KORVAN_RC_DIR) + "/utility.rc";
  ASSERT_EQ(show_utility_display(path), 1);
  EXPECT_EQ(count_of(home_.console.take_output(), "\r\n"), 3u);
  std::string keys;
  ASSERT_EQ(collect_utility_keys(&keys, path), 4);
  EXPECT_EQ(keys, "fwti" + kEsc);
  EXPECT_EQ(find_utility_command('f', path), "df -h");
  EXPECT_EQ(find_utility_command('i', path), "id");
}

TEST_F(OptionsMenu, UtilityMenuRunsTheCommandOfTheKeyAsWords) {
  home_.write("rc/utility.rc",
              "*display\r\na: say a\r\n*keys\r\na: logargs one  two;$(id)\r\n"
              "B: logargs upper\r\nn nothing\r\n");
  // 'a' runs; 'B' is taken as 'b', which is no key; 'n' has no command.
  const std::string out = run(options_menu, "u\ra\rB\rn\r" + kEsc + kEsc);
  EXPECT_EQ(log(), "one two;$(id)\n");
  EXPECT_EQ(count_of(out, "m219\r\na: say a\r\nm33"), 3u) << out;
  EXPECT_NE(out.find("cannot run <>"), std::string::npos);
}

TEST_F(OptionsMenu, UtilityMenuInVoiceModeShowsTheDisplayOnlyOnRequest) {
  g_voice_mode = 1;
  home_.write("rc/utility.rc", "*display\r\na: say a\r\n*keys\r\na: logargs a\r\n");
  const std::string out = run(utility_menu, "?" + kEsc);
  EXPECT_EQ(out, "m219\r\nm33?\r\na: say a\r\nm219\r\nm33\r\n");
  EXPECT_EQ(log(), "");
}

TEST_F(OptionsMenu, UtilityMenuWithoutKeysReturnsAtOnce) {
  home_.write("rc/utility.rc", "*display\r\nnothing to choose\r\n");
  EXPECT_EQ(run(utility_menu, ""), "m219\r\nnothing to choose\r\n");
}

}  // namespace
}  // namespace korvan
