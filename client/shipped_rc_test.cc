// Checks the settings files we ship: the message table rc/string.rc and
// rc/config.rc, each against what the client's code expects of it.

#include <gtest/gtest.h>
#include <iconv.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/config_rc.h"
#include "client/format.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "client/test_support.h"

namespace korvan {
namespace {

constexpr int kHighestEntry = 318;

std::string read_source_file(const std::string& name) {
  std::ifstream in(std::string(KORVAN_RC_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of a CR LF file, without their line ends. A line that ends in
// LF alone, or bytes after the last line end, fail the test.
std::vector<std::string> crlf_lines(const std::string& bytes, const std::string& name) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    if (lf == std::string::npos) {
      ADD_FAILURE() << name << ": last line has no line end";
      break;
    }
    EXPECT_TRUE(lf > start && bytes[lf - 1] == '\r') << name << ": LF without CR at " << lf;
    lines.push_back(bytes.substr(start, lf > start ? lf - start - 1 : 0));
    start = lf + 1;
  }
  return lines;
}

std::string to_cp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own failure value
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no CP932";
    return {};
  }
  std::string in = utf8, out(utf8.size() * 2 + 16, '\0');
  char* in_p = in.data();
  char* out_p = out.data();
  size_t in_left = in.size(), out_left = out.size();
  if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1)) {
    ADD_FAILURE() << "no Shift_JIS form for the bytes at " << (in_p - in.data());
  }
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

bool is_plain_ascii_word(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("=#;:\"!", c) != nullptr) return false;
  }
  return true;
}

bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Key lines are matched by prefix in any case, so in one file no key may
// be a prefix of another.
void expect_prefix_free(const std::map<int, std::string>& keys) {
  for (const auto& [n, a] : keys) {
    for (const auto& [m, b] : keys) {
      if (n == m) continue;
      EXPECT_FALSE(starts_with_ignoring_case(b, a)) << a << " (" << n << ") begins " << b;
    }
  }
}

// Every entry that a caller uses as a format, with the conversions its
// caller fills, in order. All other entries must hold no conversion.
const std::map<int, std::string>& format_entries() {
  static const std::map<int, std::string> table = {
      {msg::kBannerUserAndServer, "ss"},        // user name, POP server
      {msg::kAddressBookPage, "dd"},            // address book page, pages
      {msg::kSignaturePage, "dd"},              // signature page, pages
      {msg::kFolderListPage, "sdd"},            // folder title, page, pages
      {msg::kChooseFolderPage, "dd"},           // folder chooser headings: page, pages; choosing
      {msg::kChooseTargetFolderPage, "dd"},     // moving into
      {msg::kChooseFolderToDeletePage, "dd"},   // deleting
      {msg::kChooseFolderToReorderPage, "dd"},  // reordering
      {msg::kChooseFolderToRenamePage, "dd"},   // retitling
      {msg::kChooseFolderToSearchPage, "dd"},   // searching
      {msg::kSelectionHeading, "ss"},           // title, message number or range
      {msg::kInboxFull, "dd"},                  // the inbox limit, messages left on the server
      {msg::kReplyAttribution, "s"},            // attribution of a reply: display name
      {msg::kForwardAttribution, "s"},          // of a forward
      {msg::kAppendToExistingQuestion, "s"},    // file name
      {msg::kAddressBookUnreadable, "d"},       // address-book entries read
      {msg::kMarkerLineMissing, "s"},           // the header end marker line
      {msg::kConfigValueEmpty, "s"},            // config.rc key
      {msg::kConfigBadKanjiCode, "s"},          // config.rc key
      {msg::kConfigKeyMissing, "s"},            // config.rc key
      {msg::kCtrlZRemoved, "s"},                // file name: Ctrl-Z removed
      {msg::kIndexRebuilt, "s"},                // index rebuilt
      {msg::kFolderTableRepaired, "s"},         // folder table mended
      {msg::kOrphanIndexDeleted, "s"},          // orphan index deleted
      {msg::kAttachmentsFound, "d"},            // message number
      {msg::kWatchStatus, "sd"},                // date, new mail
      {msg::kWatchMinutesLeft, "d"},            // minutes left
      {msg::kWatchEnded, "d"},                  // new mail
      {msg::kConnecting, "s"},                  // host
      {msg::kNetworkSoftwareMissing, "s"},      // network kit
      {msg::kLineTooLong, "d"},                 // line limit
      {msg::kMailCount, "d"},                   // messages on the server
      {msg::kPopConnectFailed, "s"},            // host
      {msg::kUserRefused, "ss"},                // host, user
      {msg::kPasswordRefused, "s"},             // user
      {msg::kFreeAndNeeded, "uu"},              // free bytes, needed bytes
      {msg::kFetchProgress, "dd"},              // message number, count
      {msg::kCommandFailed, "s"},               // POP command
      {msg::kAddressNotWritten, "s"},           // header work file
      {msg::kSmtpConnectFailed, "s"},           // host
      {msg::kReplyError, "s"},                  // SMTP command
      {msg::kSendingNumber, "d"},               // message number
      {msg::kSentCount, "d"},                   // messages sent
      {msg::kSizeLimitExceeded, "d"},           // size limit in thousands of bytes
      {msg::kSearching, "s"},                   // folder title
      {msg::kSearchHits, "sd"},                 // search text, hits
      {msg::kSearchHitAt, "d"},                 // message number
      {msg::kSecondAttribution, "ss"},          // short date, display name
      {msg::kCannotRun, "s"},                   // command line
      {msg::kReplyToAllAttribution, "s"},       // attribution of a reply to all: display name
      {msg::kDriveWithSpacePrompt, "d"},        // thousands of bytes needed
      {msg::kInvalidDrive, "s"},                // drive
      {msg::kConfirmCandidate, "s"},            // the question's argument
      {msg::kVoiceEntryHead, "ddss"},     // message count, number, sender or recipient word, name
      {msg::kVoiceEntrySubject, "sdss"},  // subject, month, day, status word
      {msg::kVoiceTime, "ss"},            // hour, minute
      {208, "sd"},                        // host, port
      {212, "s"},                         // modem reply
      {215, "d"},                         // script line number
  };
  return table;
}

class ShippedRc : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("rc/string.rc", read_source_file("string.rc"));
    ASSERT_EQ(load_message_table(), 1) << home_.console.take_output();
  }
  std::string text(int n) const { return message(n); }

  testing::TempHome home_;
};

TEST_F(ShippedRc, HoldsEveryEntryOnceInOrderWithinTheTextBlock) {
  std::vector<std::string> entries;
  for (const std::string& line : crlf_lines(read_source_file("string.rc"), "string.rc")) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    char number[16];
    std::snprintf(number, sizeof number, "%04d", static_cast<int>(entries.size()));
    ASSERT_EQ(line.substr(0, 6), std::string(number) + " \"") << line;
    ASSERT_EQ(line.back(), '"') << line;
    entries.push_back(line.substr(6, line.size() - 7));
  }
  ASSERT_EQ(entries.size(), static_cast<size_t>(kHighestEntry + 1));

  size_t total = 0;
  for (int n = 0; n <= kHighestEntry; ++n) {
    // The loaded text is the quoted one byte for byte: no escape resolved
    // it away and nothing was cut at the 129-byte limit.
    EXPECT_EQ(text(n), entries[n]) << "entry " << n;
    EXPECT_EQ(g_messages.offset[n], total) << "entry " << n;
    total += entries[n].size() + 1;
  }
  EXPECT_LE(total, kMessageTextSize);
}

TEST_F(ShippedRc, KeyNamesAreTheOnesTheSettingsParserExpects) {
  std::set<int> config_numbers;
  for (int n = 220; n <= 269; ++n) {
    if (n != 238) config_numbers.insert(n);
  }
  config_numbers.insert({298, 299, 315, 316, 317});

  std::map<int, std::string> config_keys;
  for (int n : config_numbers) config_keys[n] = text(n);
  EXPECT_EQ(config_keys, testing::config_key_names());
  for (const auto& [n, key] : config_keys) EXPECT_TRUE(is_plain_ascii_word(key)) << n;
  expect_prefix_free(config_keys);

  // The keys of rs232c.rc share that file with the dial scripts, whose
  // command words are matched by prefix too: a setting line inside a
  // script section must not read as a command.
  std::map<int, std::string> modem_keys;
  for (int n = 270; n <= 289; ++n) modem_keys[n] = text(n);
  modem_keys[295] = text(295);
  for (const auto& [n, key] : modem_keys) {
    EXPECT_TRUE(is_plain_ascii_word(key)) << n;
    for (const char* word :
         {"modem", "onhook", "pause", "talk", "wait", "echo", "extern", "return", "debug"}) {
      EXPECT_FALSE(starts_with_ignoring_case(key, word)) << key << " begins with " << word;
    }
  }
  expect_prefix_free(modem_keys);
}

TEST_F(ShippedRc, EntriesWithFixedRolesKeepThem) {
  // The header end marker goes out in mail and must never look like a
  // header field.
  const std::string marker = text(msg::kHeaderEndMarker);
  EXPECT_FALSE(marker.empty());
  EXPECT_EQ(marker.find(':'), std::string::npos);
  EXPECT_NE(marker[0], ' ') << "a leading blank continues a header field";
  for (unsigned char c : marker) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << marker;

  EXPECT_EQ(text(msg::kShell), "/bin/sh");
  EXPECT_TRUE(is_plain_ascii_word(text(msg::kNoneWord))) << text(msg::kNoneWord);
  EXPECT_NE(strcasecmp(text(msg::kVoiceSwitch).c_str(), "voice"), 0) << "voice mode is on";

  // The kill filter deletes mail on the server unseen: nothing is shipped
  // in it. Unused entries are empty; every other entry has a text.
  const std::set<int> empty = {44, 103, 108, 192, 193, 194, 238, 296, 297, 310, 311, 312, 313, 314};
  for (int n = 0; n <= kHighestEntry; ++n) {
    if (empty.count(n) != 0) {
      EXPECT_EQ(text(n), "") << "entry " << n;
    } else if (n < msg::kFirstHiddenHeader || n > msg::kLastHiddenHeader) {
      EXPECT_NE(text(n), "") << "entry " << n;
    }
  }

  // The header filter hides fields when reading, and the attachment decoder
  // is handed what the viewer shows: it must keep the MIME fields, and the
  // reader the fields that say who wrote what.
  for (int n = msg::kFirstHiddenHeader; n <= msg::kLastHiddenHeader; ++n) {
    const std::string field = text(n);
    if (field.empty()) continue;
    for (unsigned char c : field) EXPECT_TRUE(c > 0x20 && c < 0x7F) << field;
    for (const char* kept : {"From:", "To:", "Cc:", "Subject:", "Date:", "Mime-Version:",
                             "Content-Type:", "Content-Transfer-Encoding:"}) {
      EXPECT_FALSE(starts_with_ignoring_case(kept, field)) << field << " hides " << kept;
    }
  }
}

TEST_F(ShippedRc, FormatsTakeExactlyTheConversionsTheirCallersFill) {
  const auto& formats = format_entries();
  for (int n = 0; n <= kHighestEntry; ++n) {
    auto it = formats.find(n);
    if (it != formats.end()) {
      EXPECT_EQ(format_conversions(text(n)), it->second) << "entry " << n << ": " << text(n);
    } else {
      // Printed as it stands: even "%%" would show twice.
      EXPECT_EQ(text(n).find('%'), std::string::npos) << "entry " << n << ": " << text(n);
    }
  }
}

TEST(ShippedRcFiles, AreTheShiftJisFormOfTheirUtf8Sources) {
  for (const char* name : {"string.rc", "config.rc"}) {
    const std::string source = read_source_file(std::string(name) + ".utf8");
    crlf_lines(source, std::string(name) + ".utf8");
    EXPECT_TRUE(to_cp932(source) == read_source_file(name))
        << name << " is out of date: run scripts/make-string-rc.sh";
  }
}

TEST_F(ShippedRc, ConfigRcGivesTheDocumentedSettings) {
  const std::string config = read_source_file("config.rc");
  const std::vector<std::string> lines = crlf_lines(config, "config.rc");

  // Every key is there once, as a setting or as a commented-out one, with
  // a comment above it that explains it.
  for (const auto& [n, key] : testing::config_key_names()) {
    int count = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::string setting = key + "=";
      if (line.compare(0, setting.size(), setting) != 0 &&
          line.compare(0, setting.size() + 1, "#" + setting) != 0) {
        continue;
      }
      ++count;
      EXPECT_TRUE(i > 0 && !lines[i - 1].empty() && lines[i - 1][0] == '#') << key;
    }
    EXPECT_EQ(count, 1) << key;
  }

  home_.write("rc/config.rc", config);
  ASSERT_EQ(parse_config_file(), 1) << home_.console.take_output();

  // The sample values of the four required keys and the viewer and editor
  // told of Shift_JIS; every other setting stays at its default.
  SettingsRecord expected;
  set_default_settings(expected);
  std::strcpy(expected.viewer_command, "lv -Is");
  std::strcpy(expected.editor_command, "vi --cmd let&fencs='cp932'");
  std::strcpy(expected.user_name, "yamada");
  std::strcpy(expected.mail_server_host, "mail.example.jp");
  expected.mail_server_addr = 0;
  expected.kanji_code = 1;
  const EncodedSettings want = encode_settings(expected), got = encode_settings(g_settings);
  for (size_t i = 0; i < kSettingsRecordSize; ++i) {
    ASSERT_EQ(got[i], want[i]) << "first difference at record offset " << i;
  }

  EXPECT_STREQ(g_settings.user_name, "yamada");
  EXPECT_EQ(g_settings.kanji_code, 1);
  EXPECT_EQ(g_settings.option_word1, 0x4D99);
  EXPECT_EQ(g_settings.option_word2, 0x0017);
  EXPECT_STREQ(g_settings.quote_prefix, "> ");
  // Stored mail and drafts are Shift_JIS: the viewer and the editor are
  // told so.
  EXPECT_STREQ(g_settings.viewer_command, "lv -Is");
  EXPECT_STREQ(g_settings.editor_command, "vi --cmd let&fencs='cp932'");
  EXPECT_STREQ(g_settings.print_command, "lpr");
  EXPECT_STREQ(g_settings.newmail_command, "wrenlet");
  EXPECT_STREQ(g_settings.header_section_name, "none");
  EXPECT_STREQ(g_settings.default_directory, "");
  EXPECT_EQ(g_settings.screen_lines, 20);
  EXPECT_EQ(g_settings.pop3_port, 110);
}

}  // namespace
}  // namespace korvan
