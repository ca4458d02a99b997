

/*
 * Checks home path set-up, the stored password form and the korvan.ini cache, partly by direct
 * calls of write_settings_cache and read_settings_cache and partly by whole start-ups through
 * load_settings. The cache tests work on real files under a temporary home, with typed keys queued
 * beforehand and console output collected afterwards. g_settings, g_messages, g_paths and the
 * environment belong to the whole process, so tests clear or restore them to make one process act
 * as several runs. Damaged bytes, shifted file times and injected write faults then steer a
 * start-up into reading, rebuilding or refusing the cache.
 */
#include "client/settings_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/password.h"
#include "client/settings.h"
#include "client/start_up.h"
#include "client/test_support.h"
#include "platform/dos/fault.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

namespace off = settings_offset;

// An empty optional removes the variable, while an empty string would set it to nothing. The path
// table needs the two kept apart.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Gives only the nine rwx bits. A file that cannot be examined yields 0, which fails a comparison
// with 0600.
unsigned permissions(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Builds the 21 bytes expected in the record's password field. At most 16 characters are copied
// into a zeroed buffer, and the result is made with an explicit length so that its NUL bytes take
// part in comparisons.
std::string stored_form(const char* clear) {
  char field[21] = {};
  char src[21] = {};
  std::strncpy(src, clear, 16);
  scramble_password(src, field);
  return std::string(field, 21);
}

// Names in rc/ other than the three files the client keeps there.
std::vector<std::string> stray_files(const testing::TempHome& home) {
  std::vector<std::string> stray;
  for (const auto& e : std::filesystem::directory_iterator(home.dir() + "/rc")) {
    std::string name = e.path().filename().string();
    if (name != "string.rc" && name != "config.rc" && name != "korvan.ini") stray.push_back(name);
  }
  return stray;
}

// Runs init_paths over a table of environments. Temp falls back to home when TMP is unset, blank,
// too long or holds a blank, and folder stays empty unless MBOX names an existing directory.
TEST(HomePaths, BuiltFromTheEnvironment) {
  testing::TempHome home;
  const std::string cwd = std::filesystem::current_path().string();
  const std::string mailbox = home.dir() + "/mailbox";
  const std::string missing = "\r\n Set korvan_directory path [KORVAN=] .\r\n";
  struct Case {
    std::optional<std::string> korvan, tmp, mbox;
    int result;
    std::string home, temp, folder, output;
  };
  // One slash and 127 letters make 128 characters, the longest KORVAN value accepted here. One
  // more k makes 129 and is refused. The TMP row with 128 letters after its slash is also 129
  // long, but there the result is the fallback to home.
  const std::string k128 = "/" + std::string(127, 'k');
  const Case cases[] = {
      {std::nullopt, {}, {}, 0, "", "", "", missing},
      {" \t ", {}, {}, 0, "", "", "", missing},
      {"/k/home", {}, {}, 1, "/k/home/", "/k/home/", "", ""},
      {"  /k/home/", {}, {}, 1, "/k/home/", "/k/home/", "", ""},
      {"\\k\\home\\", {}, {}, 1, "/k/home/", "/k/home/", "", ""},
      {"rel/dir", {}, {}, 1, cwd + "/rel/dir/", cwd + "/rel/dir/", "", ""},
      {k128, {}, {}, 1, k128 + "/", k128 + "/", "", ""},
      {k128 + "k", {}, {}, 0, "", "", "", missing},  // refused, not cut
      // A blank would split the paths handed to the editor and the filters.
      {"/my home", {}, {}, 0, "", "", "", missing},
      {"/k", "/my tmp", {}, 1, "/k/", "/k/", "", ""},
      {"/k", "/t", {}, 1, "/k/", "/t/", "", ""},
      {"/k", "  ", {}, 1, "/k/", "/k/", "", ""},
      {"/k", "/" + std::string(128, 't'), {}, 1, "/k/", "/k/", "", ""},
      {"/k", {}, "   ", 1, "/k/", "/k/", "", ""},
      {"/k", {}, mailbox, 1, "/k/", "/k/", mailbox + "/", ""},
      {"/k", {}, mailbox + "/no-such-dir", 1, "/k/", "/k/", "", ""},
      {"/k", {}, home.rc("string.rc"), 1, "/k/", "/k/", "", ""},  // mail(1)'s file
  };
  for (const Case& c : cases) {
    set_or_unset("KORVAN", c.korvan);
    set_or_unset("TMP", c.tmp);
    set_or_unset("MBOX", c.mbox);
    // Cleared for each row, so a path left by the row before cannot pass as this row's result.
    g_paths = PathFormats{};
    const std::string label = c.korvan.value_or("(unset)");
    EXPECT_EQ(init_paths(), c.result) << label;
    EXPECT_EQ(home.console.take_output(), c.output) << label;
    if (c.result == 1) {
      EXPECT_EQ(g_paths.home, c.home) << label;
      EXPECT_EQ(g_paths.temp, c.temp) << label;
      EXPECT_EQ(g_paths.folder, c.folder) << label;
    }
  }
  // The last row's values are still in the environment here, and later tests in the same process
  // would see them.
  unsetenv("TMP");
  unsetenv("MBOX");
  setenv("KORVAN", home.dir().c_str(), 1);
}

// Tries 16 positions times 256 values, 4096 one-byte passwords. A non-zero byte must not turn into
// 0, because the field is text ending at its first NUL and the password would be cut there; a zero
// must stay zero so that an empty password remains empty.
TEST(PasswordForm, ItsOwnInverseAndZeroStaysZero) {
  for (size_t i = 0; i < kPasswordLength; ++i) {
    for (int v = 0; v < 256; ++v) {
      // The two result buffers start uninitialised, so comparing 21 bytes also proves that
      // scramble_password fills the tail behind the 16 password bytes.
      char clear[21] = {}, stored[21], back[21];
      clear[i] = char(v);
      scramble_password(clear, stored);
      EXPECT_EQ(stored[i] == 0, v == 0) << i << " " << v;
      for (size_t j = 0; j < 21; ++j) {
        if (j != i) {
          EXPECT_EQ(stored[j], 0) << i << " " << v << " " << j;
        }
      }
      scramble_password(stored, back);
      EXPECT_EQ(std::memcmp(back, clear, 21), 0) << i << " " << v;
    }
  }
  // The stored form is not the clear text, and only 16 bytes are kept.
  char clear[21] = "password";
  char stored[21];
  scramble_password(clear, stored);
  EXPECT_NE(std::memcmp(stored, clear, 8), 0);
  // Twenty characters are four more than are kept. Bytes 16 to 20 of the result must therefore be
  // zero.
  std::memset(clear, 'x', 20);
  scramble_password(clear, stored);
  EXPECT_EQ(std::string(stored + 16, 5), std::string(5, '\0'));
}

class SettingsCache : public ::testing::Test {
 protected:
  std::string cache_path() const { return home.rc("korvan.ini"); }
  std::string cache() const { return home.read("rc/korvan.ini"); }

  // A new run: nothing in memory, then the settings step.
  int start(int forget, const std::string& keys) {
    // With both globals emptied, whatever a test finds in them after load_settings was put there
    // by that start-up.
    std::memset(&g_settings, 0, sizeof g_settings);
    g_messages = MessageTable{};
    home.console.type(keys);
    int r = load_settings(forget);
    output = home.console.take_output();
    return r;
  }
  // A failed ASSERT returns from this helper only, and the calling test carries on with its next
  // statement.
  void first_start(const std::string& extra = "") {
    home.write_config(extra);
    ASSERT_EQ(start(0, "secret\r"), 1) << output;
  }
  // Sets the file's time to ten seconds after the cache's, so the order does not hang on clock
  // resolution or test speed. Call it after the cache and the named file have been written, since
  // a later write changes the times again.
  void make_newer(const std::string& name) {
    timespec t = dos::file_info(cache_path()).mtime;
    t.tv_sec += 10;
    ASSERT_TRUE(dos::set_mtime(home.rc(name), t));
  }

  testing::TempHome home;
  std::string output;
};

TEST_F(SettingsCache, WrittenAndReadBack) {
  std::strcpy(g_settings.user_name, "taro");
  std::strcpy(g_settings.pop_login_name, "t.yamada");
  std::strcpy(g_settings.pop_password, "0123456789abcdef");
  g_settings.mail_server_addr = 0x0100007F;
  ASSERT_EQ(write_settings_cache(), 1) << home.console.take_output();
  // Records are compared in encoded form because the struct in memory may hold padding bytes with
  // no defined value.
  const EncodedSettings live = encode_settings(g_settings);
  const MessageTable table = g_messages;

  const std::string bytes = cache();
  ASSERT_EQ(bytes.size(), kSettingsCacheSize);
  EXPECT_EQ(permissions(cache_path()), 0600u);
  // The stamp 0x04C1 is stored low byte first, hence C1 then 04.
  EXPECT_EQ(bytes.substr(off::kFormatStamp, 2), "\xC1\x04");
  EXPECT_EQ(bytes.substr(off::kPopPassword, 21), stored_form("0123456789abcdef"));
  EXPECT_EQ(bytes.find("0123456789"), std::string::npos);
  EXPECT_STREQ(g_settings.pop_password, "0123456789abcdef");  // live keeps the clear text

  std::memset(&g_settings, 0, sizeof g_settings);
  g_messages = MessageTable{};
  ASSERT_EQ(read_settings_cache(), 1);
  EXPECT_EQ(encode_settings(g_settings), live);
  EXPECT_EQ(g_messages.offset, table.offset);
  EXPECT_EQ(g_messages.text, table.text);

  // encode_cache stores a password only for modes 0 and 1, so these modes must give 21 zero bytes,
  // which read back as an empty password.
  for (uint16_t mode : {2, 3, 9}) {
    g_settings.password_mode = mode;
    ASSERT_EQ(write_settings_cache(), 1);
    EXPECT_EQ(cache().substr(off::kPopPassword, 21), std::string(21, '\0')) << mode;
    ASSERT_EQ(read_settings_cache(), 1);
    EXPECT_STREQ(g_settings.pop_password, "") << mode;
    // Reading the cache has just emptied the live password. Without a new one, the next round
    // would find zeros whatever the mode did.
    std::strcpy(g_settings.pop_password, "0123456789abcdef");
  }
}

TEST_F(SettingsCache, DamagedCacheIsNeverTaken) {
  ASSERT_EQ(write_settings_cache(), 1);
  const std::string good = cache();
  struct Case {
    const char* what;
    std::string bytes;
  };
  using Edit = std::pair<size_t, std::string>;
  // Overwrites exactly as many bytes as it inserts, so the file keeps its full size and gets past
  // the length check to the decoding checks.
  auto patched = [&](std::initializer_list<Edit> edits) {
    std::string b = good;
    for (const Edit& e : edits) b.replace(e.first, e.second.size(), e.second);
    return b;
  };
  // The encoded message table starts at 1062 with 702 bytes of two-byte offsets. Its text starts
  // at 1764 and fills the remaining 7000 of the 8764 bytes.
  const size_t offsets = kSettingsRecordSize, texts = kSettingsRecordSize + 702;
  // The first three cases fail on size; the reader asks for 8765 bytes, which is how it notices
  // one too many. Offsets are little-endian: 58 1B is 0x1B58, or 7000, just past the last text
  // byte 6999. 4E 1B is 6990, where ten x's run to the end of the block without a NUL.
  const Case cases[] = {
      {"empty", ""},
      {"one byte short", good.substr(0, kSettingsCacheSize - 1)},
      {"one byte long", good + "x"},
      {"other format", patched({{off::kFormatStamp, std::string(2, '\0')}})},
      {"text field without NUL", patched({{off::kUserName, std::string(21, 'A')}})},
      {"offset past the block", patched({{offsets + size_t{2} * 52, "\x58\x1b"}})},  // 7000
      {"message without NUL", patched({{texts + 6990, std::string(10, 'x')},
                                       {offsets + size_t{2} * 60, "\x4e\x1b"}})},  // 6990
  };
  // Makes the live record differ from the cached one, so that a cache taken by mistake shows up in
  // the comparison.
  std::strcpy(g_settings.user_name, "live");
  const EncodedSettings before = encode_settings(g_settings);
  for (const Case& c : cases) {
    const std::string& bytes = c.bytes;
    home.write("rc/korvan.ini", bytes);
    EXPECT_EQ(read_settings_cache(), 0) << c.what;
    EXPECT_EQ(encode_settings(g_settings), before) << c.what;
    EXPECT_STREQ(message(msg::kKeyUserName), "UserName") << c.what;
  }
  std::remove(cache_path().c_str());
  EXPECT_EQ(read_settings_cache(), 0);
  // Covers the loop above as well: read_settings_cache reports a bad or missing cache by its
  // result alone and prints nothing.
  EXPECT_EQ(home.console.take_output(), "");
}

// The free space reported is below 8764 bytes, so write_settings_cache returns at its first check,
// before it encodes the settings or creates a file.
TEST_F(SettingsCache, NoSpaceForTheCache) {
  unsetenv("KORVAN_DRIVE_Q");
  g_paths.home = "Q:/nowhere/";  // an invalid drive has no free space to report
  EXPECT_EQ(write_settings_cache(), 0);
  EXPECT_EQ(home.console.take_output(), "disk Q:\r\nm71\r\n");
}

TEST_F(SettingsCache, FailedWriteAtAnyStepKeepsTheOldCache) {
  ASSERT_EQ(write_settings_cache(), 1);
  const std::string old = cache();
  std::strcpy(g_settings.user_name, "changed");
  // One successful write is made just to count its steps. The loop then fails a write at each step
  // but the last: with five steps, n runs from 1 to 4.
  dos::fault::reset();
  ASSERT_EQ(write_settings_cache(), 1);
  // The last step syncs the directory after the rename: the new cache is
  // then already in place.
  const uint64_t steps = dos::fault::steps();
  ASSERT_GE(steps, 3u);
  for (uint64_t n = 1; n < steps; ++n) {
    // Puts the old bytes back, as the counting write has already replaced them with the changed
    // user name.
    home.write("rc/korvan.ini", old);
    dos::fault::arm_sticky(n);
    int r = write_settings_cache();
    dos::fault::disarm();
    EXPECT_EQ(r, 0) << n;
    EXPECT_EQ(home.console.take_output(),
              "\r\nFile Error: Can't create. < " + cache_path() + " >\r\n\r\n")
        << n;
    EXPECT_EQ(cache(), old) << n;
    EXPECT_TRUE(stray_files(home).empty()) << n;
  }
}

TEST_F(SettingsCache, FirstStartCreatesTheCache) {
  home.write_config();
  ASSERT_EQ(start(0, "secret\r"), 1) << output;
  // The prompt m52 is followed by one star for each of the six letters of "secret".
  EXPECT_EQ(output, "\r\nm52******\r\n\r\n" + cache_path() + " created\r\n");
  EXPECT_STREQ(g_settings.pop_password, "secret");
  EXPECT_STREQ(g_settings.user_name, "taro");
  EXPECT_EQ(cache().size(), kSettingsCacheSize);
  EXPECT_EQ(permissions(cache_path()), 0600u);
  EXPECT_TRUE(stray_files(home).empty());
}

TEST_F(SettingsCache, ConfigErrorAtFirstStartCreatesNothing) {
  // A config.rc with nothing but the user name is refused, and the start-up must end before it
  // writes a cache.
  home.write("rc/config.rc", "UserName=taro\r\n");
  EXPECT_EQ(start(0, ""), 0);
  EXPECT_FALSE(dos::name_exists(cache_path()));
}

TEST_F(SettingsCache, CacheOfAnotherFormatIsRebuilt) {
  first_start();
  std::string bytes = cache();
  // Turns the stamp 0x04C1 into 0x0400 and leaves size and fields intact, so the stamp alone makes
  // the cache unusable. The password must then be typed again.
  bytes[off::kFormatStamp] = 0;
  home.write("rc/korvan.ini", bytes);
  ASSERT_EQ(start(0, "again\r"), 1) << output;
  EXPECT_EQ(output.substr(output.size() - 10), " updated\r\n");
  EXPECT_EQ(cache().substr(off::kFormatStamp, 2), "\xC1\x04");
  EXPECT_STREQ(g_settings.pop_password, "again");
}

TEST_F(SettingsCache, DamagedCacheIsRebuiltNotTrusted) {
  for (int damage = 0; damage < 3; ++damage) {
    first_start();
    std::string bytes = cache();
    // Damage 0 fails the size check, damage 1 leaves a text field without a NUL, and damage 2 sets
    // a message offset to 65535, far outside the 7000 bytes of text.
    if (damage == 0) bytes.resize(8000);
    if (damage == 1) bytes.replace(off::kUserName, 21, std::string(21, 'A'));
    if (damage == 2) bytes.replace(kSettingsRecordSize + size_t{2} * 52, 2, "\xff\xff");
    home.write("rc/korvan.ini", bytes);
    ASSERT_EQ(start(0, "again\r"), 1) << damage << output;  // the stored password is not used
    EXPECT_NE(output.find(" updated\r\n"), std::string::npos) << damage;
    EXPECT_STREQ(g_settings.user_name, "taro") << damage;
    ASSERT_EQ(cache().size(), kSettingsCacheSize) << damage;
    EXPECT_EQ(read_settings_cache(), 1) << damage;
  }
}

TEST_F(SettingsCache, OlderWideCacheBecomesPrivate) {
  home.write("rc/korvan.ini", std::string(100, 'x'));
  // The mode is set explicitly because the one a new file gets depends on the umask.
  ASSERT_EQ(chmod(cache_path().c_str(), 0644), 0);
  home.write_config();
  ASSERT_EQ(start(0, "secret\r"), 1) << output;
  EXPECT_EQ(permissions(cache_path()), 0600u);
}

// This cache is usable and stays unwritten, so the 0600 given to a newly written file cannot be
// what narrows it. load_settings has to do that itself, since load_settings_cache leaves the
// permissions alone.
TEST_F(SettingsCache, AWideCacheThatIsNotRebuiltBecomesPrivateToo) {
  home.write_config();
  ASSERT_EQ(start(0, "secret\r"), 1) << output;
  const std::string before = cache();
  ASSERT_EQ(chmod(cache_path().c_str(), 0644), 0);
  ASSERT_EQ(start(0, ""), 1) << output;  // read as it is: no prompt, no rewrite
  EXPECT_EQ(cache(), before);
  EXPECT_EQ(output.find(" updated"), std::string::npos) << output;
  EXPECT_EQ(permissions(cache_path()), 0600u);
}

TEST_F(SettingsCache, OnlyConfigEditedKeepsThePassword) {
  first_start();
  home.write_config("ViewerCommand=vi\r\n");
  make_newer("config.rc");
  ASSERT_EQ(start(0, ""), 1) << output;  // no prompt, no message
  EXPECT_EQ(output, "");
  EXPECT_STREQ(g_settings.viewer_command, "vi");
  EXPECT_STREQ(g_settings.pop_password, "secret");
  // Reads the field straight from the file at offset 293, which shows that the edited setting
  // reached the cache and not just the live record.
  EXPECT_STREQ(cache().c_str() + off::kViewerCommand, "vi");
}

TEST_F(SettingsCache, MessagesComeFromTheCacheOrANewerStringRc) {
  first_start();
  // With string.rc gone, the prompt text checked below can come only from the cache.
  std::remove(home.rc("string.rc").c_str());
  ASSERT_EQ(start(0, ""), 1) << output;
  EXPECT_EQ(output, "");
  EXPECT_STREQ(message(msg::kPopPasswordPrompt), "m52");

  home.write("rc/string.rc", testing::ascii_string_rc({{msg::kPopPasswordPrompt, "Password: "}}));
  make_newer("string.rc");
  ASSERT_EQ(start(0, ""), 1) << output;
  EXPECT_STREQ(message(msg::kPopPasswordPrompt), "Password: ");
  ASSERT_EQ(start(0, ""), 1) << output;  // and it was written to the cache
  EXPECT_STREQ(message(msg::kPopPasswordPrompt), "Password: ");
}

TEST(SettingsCacheModes, PasswordModes) {
  std::string output;
  struct Case {
    int mode;
    int forget;
    std::string keys;
    int result;
    const char* password;  // afterwards, live
    bool stored;           // the cache holds its stored form (else zeros)
    bool rewritten;
  };
  // Each row follows a first start with the password "first". Mode 0 uses the stored password
  // silently, and mode 1 asks and compares what is typed with it, so "wrong" fails. Forgetting
  // replaces it in both modes. Modes 2, 3 and 7 ask again and keep zeros in the file.
  const Case cases[] = {
      {0, 0, "", 1, "first", true, false},        {0, 1, "second\r", 1, "second", true, true},
      {1, 0, "first\r", 1, "first", true, false}, {1, 0, "wrong\r", 0, nullptr, true, false},
      {1, 1, "other\r", 1, "other", true, true},  {2, 0, "again\r", 1, "again", false, true},
      {3, 0, "again\r", 1, "again", false, true}, {7, 0, "again\r", 1, "again", false, true},
  };
  for (const Case& c : cases) {
    testing::TempHome row;
    auto row_start = [&](int forget, const std::string& keys) {
      std::memset(&g_settings, 0, sizeof g_settings);
      row.console.type(keys);
      int r = load_settings(forget);
      output = row.console.take_output();
      return r;
    };
    const std::string label = "mode " + std::to_string(c.mode) + " -p " + std::to_string(c.forget);
    row.write_config("PasswordMode=" + std::to_string(c.mode) + "\r\n");
    ASSERT_EQ(row_start(0, "first\r"), 1) << label;
    // Far in the future: a rewrite shows as an earlier time.
    const timespec future{4000000000, 0};
    // The cache is now also newer than config.rc and string.rc, so a rewrite in the second start
    // cannot be due to an edited text file.
    ASSERT_TRUE(dos::set_mtime(row.rc("korvan.ini"), future));

    EXPECT_EQ(row_start(c.forget, c.keys), c.result) << label;
    const std::string bytes = row.read("rc/korvan.ini");
    const bool rewritten = dos::file_info(row.rc("korvan.ini")).mtime.tv_sec != future.tv_sec;
    EXPECT_EQ(rewritten, c.rewritten) << label;
    // A refused row has a null password, which must not reach the string comparison or stored_form
    // below.
    if (c.result == 0) {
      EXPECT_EQ(output.substr(output.size() - 7), "\r\nm66\r\n") << label;
      continue;
    }
    // Keys are queued in exactly the rows where a prompt is expected, so the prompt must appear if
    // and only if the row has keys.
    EXPECT_EQ(output.find("m52") != std::string::npos, !c.keys.empty()) << label;
    EXPECT_STREQ(g_settings.pop_password, c.password) << label;
    EXPECT_EQ(bytes.substr(off::kPopPassword, 21),
              c.stored ? stored_form(c.password) : std::string(21, '\0'))
        << label;
  }
}

TEST_F(SettingsCache, EmptyPasswordAsksAgainAndEscCancels) {
  home.write_config();
  ASSERT_EQ(start(0, "\rpw\r"), 1);
  EXPECT_EQ(output.find("m52"), 2u);
  // The first prompt begins at position 2, after the line break, so a search from 3 can find only
  // a second one, caused by the empty entry.
  EXPECT_NE(output.find("m52", 3), std::string::npos);
  EXPECT_STREQ(g_settings.pop_password, "pw");

  // Without a cache there is no stored password to fall back on, so the start-up must prompt and
  // Esc has something to cancel.
  std::remove(cache_path().c_str());
  EXPECT_EQ(start(0, "\x1b"), 0);
  EXPECT_EQ(output.substr(output.size() - 5), "m66\r\n");
  EXPECT_FALSE(dos::name_exists(cache_path()));
}

TEST_F(SettingsCache, FullDiskAtStartKeepsTheOldCache) {
  first_start();
  const std::string old = cache();
  home.write_config("ViewerCommand=vi\r\n");
  make_newer("config.rc");
  // Armed only after the set-up, so that the fault hits the start-up's own write. The newer
  // config.rc is what forces that write.
  dos::fault::arm_sticky(1);
  int r = start(0, "");
  dos::fault::disarm();
  EXPECT_EQ(r, 0);
  EXPECT_NE(output.find("File Error: Can't create. < " + cache_path() + " >"), std::string::npos);
  EXPECT_EQ(output.substr(output.size() - 5), "m73\r\n");
  EXPECT_EQ(cache(), old);
  EXPECT_TRUE(stray_files(home).empty());
}

}  // namespace
}  // namespace korvan
