/*
 * Tests the signature index and its chooser against real files in a temporary home, with typed
 * keys and captured console output. The index tests compare whole record bytes and set file times
 * by hand to steer the rebuild. The chooser tests build an index through a shared fixture, queue
 * keys and check the number returned, and some also check the screen text. The last test checks
 * that the signature file in the source tree matches its UTF-8 source and indexes as expected.
 */
#include "client/signatures.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/file_routines.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/test_support.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

using testing::TempHome;

// Builds the expected bytes by hand instead of calling the encoder, so an error in the encoder
// cannot hide itself. The name overwrites as many NULs as it has bytes, which keeps the size at 62
// for names that fit the field.
std::string record(char flag, const std::string& name) {
  std::string r(kSignatureRecordSize, '\0');
  r[0] = flag;
  r.replace(1, name.size(), name);
  return r;
}

// Two keyword lines with '*', an upper-case keyword, an indented keyword and
// blanks in a name; the lines before the first keyword belong to nobody.
const char kSignatures[] =
    "about these signatures\r\n"
    "*signature* Work\r\n"
    "-- \r\n"
    "Taro at work\r\n"
    "*SIGNATURE*Second\r\n"
    "  *signature is text\r\n"
    "*signature   Many \t blanks\r\n"
    "last line without end";

void set_mtime(const std::string& path, time_t seconds) {
  ASSERT_TRUE(dos::set_mtime(path, timespec{seconds, 0})) << path;
}

TEST(SignatureIndex, RebuildWritesTheGoldenRecordsAndTheTextNumbersAlike) {
  TempHome home;
  home.write("rc/signatur.rc", kSignatures);
  ASSERT_EQ(rebuild_signature_index(), 1) << home.console.output;
  // The second '*' stays in its name because the default is already taken. In the third name the
  // leading blanks go and the tab becomes a blank, so blank, tab, blank turns into three blanks.
  EXPECT_EQ(home.read("rc/signatur.db"),
            record('*', "Work") + record('\0', "*Second") + record('\0', "Many   blanks"));
  // The numbered work file must be gone once it has been renamed over the index.
  EXPECT_TRUE(dos::find_files(home.dir() + "/rc", "signatur.db.*").empty());

  std::vector<std::string> lines;
  ASSERT_EQ(read_signature_lines(1, &lines), 1);
  // The text is opened in text mode, so the CR LF of the file arrives as a single LF.
  EXPECT_EQ(lines, (std::vector<std::string>{"-- \n", "Taro at work\n"}));
  ASSERT_EQ(read_signature_lines(2, &lines), 1);
  // The indented keyword line is text of signature 2; taken as a keyword, it would shift every
  // later number.
  EXPECT_EQ(lines, (std::vector<std::string>{"  *signature is text\n"}));
  ASSERT_EQ(read_signature_lines(3, &lines), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"last line without end"}));
  // 0 must not return the line before the first keyword, and 4 is one past the last signature.
  // Both still count as a successful read.
  for (int none : {0, 4}) {
    ASSERT_EQ(read_signature_lines(none, &lines), 1);
    EXPECT_TRUE(lines.empty()) << none;
  }
}

TEST(SignatureIndex, RecordsRoundTripAndDamagedBytesAreRefused) {
  SignatureIndexRecord r;
  r.flag = kDefaultSignatureFlag;
  std::strcpy(r.name, "\x8e\x64\x8e\x96");  // a Japanese name
  const EncodedSignatureRecord bytes = encode_signature_record(r);
  SignatureIndexRecord back;
  ASSERT_TRUE(decode_signature_record(bytes.data(), &back));
  EXPECT_EQ(back.flag, r.flag);
  EXPECT_STREQ(back.name, r.name);

  // The name is good here, so the blank in the flag byte alone causes the refusal.
  std::string bad = record(' ', "x");
  EXPECT_FALSE(decode_signature_record(reinterpret_cast<const uint8_t*>(bad.data()), &back));
  bad = std::string(kSignatureRecordSize, 'a');
  EXPECT_FALSE(decode_signature_record(reinterpret_cast<const uint8_t*>(bad.data()), &back));
  // Even a refused record leaves a usable string: 61 bytes of 'a' are copied and the last is
  // replaced by a NUL, leaving 60.
  EXPECT_EQ(std::strlen(back.name), kSignatureNameField - 1);
}

TEST(SignatureIndex, IsRebuiltWhenTheTextIsNewerOrTheCacheIsDamaged) {
  TempHome home;
  home.write("rc/signatur.rc", "*signature one\r\n");
  const std::string db = home.rc("signatur.db");
  const std::string good = record('\0', "one");
  struct Case {
    const char* what;
    std::string cache;
    bool cache_newer;
    std::string expected;
  };
  // The damaged caches are all marked newer than the text, so the time stamps alone would keep
  // them and only the damage check can cause the rebuild. The "kept" name differs from the text to
  // show that a current cache is left as it is.
  const Case cases[] = {
      {"current cache is kept", record('\0', "kept"), true, record('\0', "kept")},
      {"older cache is rebuilt", record('\0', "old"), false, good},
      {"short cache", record('\0', "one").substr(0, 61), true, good},
      {"flag byte of no record", record('x', "one"), true, good},
      {"name without its NUL", std::string(kSignatureRecordSize, 'a'), true, good},
  };
  for (const Case& c : cases) {
    home.write("rc/signatur.db", c.cache);
    // Writing the files gives them fresh times, so both are set afterwards: the text at 1000000,
    // the cache at 2000000 when newer or 500000 when older.
    set_mtime(home.rc("signatur.rc"), 1000000);
    set_mtime(db, c.cache_newer ? 2000000 : 500000);
    EXPECT_EQ(rebuild_signature_index(), 1) << c.what;
    EXPECT_EQ(home.read("rc/signatur.db"), c.expected) << c.what;
  }

  // Without signatur.rc a damaged cache cannot be rebuilt: it is dropped
  // rather than believed.
  std::filesystem::remove(home.rc("signatur.rc"));
  home.write("rc/signatur.db", "short");
  EXPECT_EQ(rebuild_signature_index(), 1);
  EXPECT_FALSE(dos::name_exists(db));
  // Now neither file exists, which also counts as up to date.
  EXPECT_EQ(rebuild_signature_index(), 1);
}

class SignatureChooser : public ::testing::Test {
 protected:
  void index(const std::string& text) {
    // A fresh index: the text may be written within the time stamp unit
    // of the last rebuild.
    std::filesystem::remove(home_.rc("signatur.db"));
    home_.write("rc/signatur.rc", text);
    ASSERT_EQ(rebuild_signature_index(), 1);
    // Drops what was printed so far, so that a test sees only the output of the chooser.
    home_.console.take_output();
  }
  TempHome home_;
};

TEST_F(SignatureChooser, OneSignatureIsTakenWithoutAskingNoneGivesZero) {
  index("*signature only\r\nline\r\n");
  EXPECT_EQ(select_signature(), 1);
  // The empty output shows that no list or prompt appeared.
  EXPECT_EQ(home_.console.take_output(), "");

  index("no keyword line at all\r\n");
  EXPECT_EQ(select_signature(), 0);
  EXPECT_EQ(home_.console.take_output(), "m75\r\n\r\n");
}

TEST_F(SignatureChooser, ListAnswersKeysAsTheUserMeansThem) {
  struct Case {
    const char* what;
    const char* text;
    const char* keys;
    int expected;
  };
  // The default is the second of three, so Enter giving 2 cannot be mistaken for the fallback to 1
  // that the other text checks.
  const char* with_default = "*signature a\r\n*signature* b\r\n*signature c\r\n";
  const char* no_default = "*signature a\r\n*signature b\r\n";
  const Case cases[] = {
      {"Enter takes the default", with_default, "\r", 2},
      {"Enter without a default takes 1", no_default, "\r", 1},
      {"a number", with_default, "3\r", 3},
      {"out of range asks again", with_default, "9\r1\r", 1},
      {"ESC and y: no signature", with_default, "\x1by\r", 0},
      {"ESC and n: the list again", with_default, "\x1bn\r3\r", 3},
      {"Tab searches; CR takes the hit", with_default, "\tc\r\r", 3},
      {"Tab, ESC back to the list", with_default,
       "\t\x1b"
       "1\r",
       1},
  };
  for (const Case& c : cases) {
    index(c.text);
    home_.console.type(c.keys);
    EXPECT_EQ(select_signature(), c.expected) << c.what;
  }

  index(with_default);
  home_.console.type("\r");
  select_signature();
  // The exact screen: page heading, three rows with the number four wide, prompt, then the default
  // number followed by an empty line.
  EXPECT_EQ(home_.console.take_output(),
            "\r\nm21\r\n   1| a\r\n   2| b [default]\r\n   3| c\r\nm32\r\n"
            " Default No. 2\r\n\r\n");
}

TEST_F(SignatureChooser, PagesMoveWithinTheList) {
  // Two of the four lines are kept back from the records, so three signatures make two pages.
  g_settings.screen_lines = 4;  // two records a page
  index("*signature a\r\n*signature b\r\n*signature c\r\n");
  // Next page twice stays on the last one; back, then first page.
  home_.console.type(" +b,\x1by\r");
  EXPECT_EQ(select_signature(), 0);
  const std::string out = home_.console.take_output();
  std::vector<std::string> firsts;
  // Each page heading marks one drawing of the list. The seven characters after it are the first
  // row, such as "   1| a", which tells which page was shown.
  for (size_t at = 0; (at = out.find("m21\r\n", at)) != std::string::npos; at += 5) {
    firsts.push_back(out.substr(at + 5, 7));
  }
  // Five drawings: the first page, the last page twice because the second step forward is held
  // there, then the first page for the step back and again for the jump to the start.
  EXPECT_EQ(firsts,
            (std::vector<std::string>{"   1| a", "   3| c", "   3| c", "   1| a", "   1| a"}));
}

TEST_F(SignatureChooser, VoiceSearchTakesTheDefaultOnAnEmptyText) {
  g_voice_mode = 1;
  // "work" is part of the first and third names but not of the default, so the three answers below
  // can each come from one path only.
  index("*signature work\r\n*signature* home\r\n*signature work2\r\n");
  // A search that finds nothing, then an empty text.
  home_.console.type("zz\r\r");
  EXPECT_EQ(select_signature(), 2);
  // Tab to the second hit.
  home_.console.type("work\r\t\r");
  EXPECT_EQ(select_signature(), 3);
  // ESC, then y: no signature.
  home_.console.type("\x1by\r");
  EXPECT_EQ(select_signature(), 0);
  // The flag is global, so it is put back for the tests that follow.
  g_voice_mode = 0;
}

std::string read_source(const std::string& name) {
  // Binary mode keeps CR LF as stored, which both the byte comparison and the line end count below
  // rely on.
  std::ifstream in(std::string(KORVAN_RC_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ShippedSignatures, AreTheShiftJisFormOfTheirSourceAndIndexAsDocumented) {
  const std::string source = read_source("signatur.rc.utf8");
  const std::string shipped = read_source("signatur.rc");
  iconv_t cd = iconv_open("CP932", "UTF-8");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own failure value
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // The output starts at twice the source size and is cut to the bytes really written after the
  // conversion.
  std::string in = source, out(source.size() * 2, '\0');
  char* in_p = in.data();
  char* out_p = out.data();
  size_t in_left = in.size(), out_left = out.size();
  // iconv moves the pointers and lowers the counts as it goes, and returns size_t(-1) if it meets
  // text it cannot convert.
  ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), size_t(-1));
  iconv_close(cd);
  out.resize(out.size() - out_left);
  EXPECT_TRUE(out == shipped) << "run scripts/make-string-rc.sh";
  size_t lf = 0, crlf = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    // `crlf` grows only when a CR stands right before the LF, so the totals are equal only if no
    // line ends in a bare LF.
    if (source[i] == '\n') ++lf, crlf += (i > 0 && source[i - 1] == '\r');
  }
  EXPECT_EQ(lf, crlf) << "every line ends in CR LF";

  TempHome home;
  home.write("rc/signatur.rc", shipped);
  ASSERT_EQ(rebuild_signature_index(), 1);
  std::vector<SignatureIndexRecord> records;
  ASSERT_EQ(read_signature_index(&records), 1);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(default_signature_number(records), 1);
  std::vector<std::string> lines;
  // Reading the last signature by its index number checks that the text and the index count alike
  // for the shipped file too.
  ASSERT_EQ(read_signature_lines(3, &lines), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"-- \n", "Taro Yamada <yamada@example.jp>\n"}));
}

}  // namespace
}  // namespace korvan
