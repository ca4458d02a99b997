/*
 * Runs the recipient collection, the list expansion and the size question against real files in a
 * temporary home with a scripted console. The fixture writes an address book and its member files,
 * and a helper turns a message text into the recipient file that the tests compare byte for byte.
 * Failures are recognised by a return of 0 together with a message number or file name in the
 * console output. Tests that need a different book or batch file overwrite or remove it before the
 * next call.
 */
#include "client/smtp_envelope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "client/address_book.h"
#include "client/settings.h"
#include "client/test_support.h"

namespace korvan {
namespace {

// The stored form on disk: CR LF line ends.
std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class SmtpEnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are global, so the bit is cleared before every test; the mask leaves the word's
    // other bits as they were.
    g_settings.option_word1 &= uint16_t(~(1u << kHoldKeyMode));
    // The comment lines and the blank line must yield no address: this file gives two, hanako and
    // jiro.
    home_.write("rc/team.lst",
                crlf("# the team\nhanako@example.jp\n\n; away\nJiro <jiro@example.jp>\n"));
    home_.write("rc/boss.lst", crlf("boss@example.jp\n"));
    // Team has two member files with a comment between them; broken names a file that is never
    // written.
    home_.write("rc/reserved.rc",
                crlf("*address\nTaro <taro@example.jp>\n"
                     "*list Team\n" +
                     home_.rc("team.lst") + "\n# the bosses too\n" + home_.rc("boss.lst") +
                     "\n"
                     "*list broken\n" +
                     home_.rc("missing.lst") + "\n"));
  }

  // Runs collect_recipients on `message`; the recipient file's text in rcpt.
  int collect(const std::string& message, std::string* rcpt_text = nullptr) {
    home_.write("msg.txt", crlf(message));
    dos::File rcpt = dos::File::open_write(rcpt_path(), dos::Mode::kText);
    EXPECT_TRUE(rcpt.ok());
    const int result = collect_recipients(home_.dir() + "/msg.txt", rcpt, attach_path());
    // The text can be read back here because collect_recipients has closed the file, even when it
    // fails.
    if (rcpt_text != nullptr) *rcpt_text = home_.read("rcpt.txt");
    return result;
  }
  std::string rcpt_path() const { return home_.dir() + "/rcpt.txt"; }
  std::string attach_path() const { return home_.dir() + "/attach.txt"; }
  std::string output() { return home_.console.take_output(); }

  testing::TempHome home_;
};

TEST_F(SmtpEnvelopeTest, EveryAddressOfTheHeaderInOrderWithListsExpanded) {
  std::string rcpt;
  // The quoted comma does not split Sato's item, the colon in the indented Project line does not
  // start a field, and the To: after the marker is body text.
  ASSERT_EQ(collect("To: Team, Taro <taro@example.jp>\n"
                    "Cc: \"Sato, Ken\" <ken@example.jp>,\n"
                    "    \"Project: X\" <px@example.jp>, yuki@example.jp\n"
                    "Subject: Re: lunch: today\n"
                    "Bcc: ,kei@example.jp,\n"
                    "\tmomo@example.jp\n"
                    "X-Attachments: \n"
                    "--text follows--\n"
                    "To: body@example.jp\n",
                    &rcpt),
            1)
      << output();
  EXPECT_EQ(rcpt, crlf("hanako@example.jp\njiro@example.jp\nboss@example.jp\ntaro@example.jp\n"
                       "ken@example.jp\npx@example.jp\nyuki@example.jp\n"
                       "kei@example.jp\nmomo@example.jp\n"));
  EXPECT_EQ(output(), "");
}

TEST_F(SmtpEnvelopeTest, AListNameInAnotherCaseIsAnAddress) {
  std::string rcpt;
  ASSERT_EQ(collect("To: team\n--text follows--\n", &rcpt), 1);
  // "team" does not match the list Team, and a bare word without an @ still passes as an address.
  EXPECT_EQ(rcpt, crlf("team\n"));
  // An item that is no valid address fails the message.
  EXPECT_EQ(collect("To: Taro <taro@example.jp\n--text follows--\n"), 0);
  EXPECT_NE(output().find("m156"), std::string::npos);
}

TEST_F(SmtpEnvelopeTest, FailuresOfTheAddressBookAndTheMemberFiles) {
  EXPECT_EQ(collect("To: broken\n--text follows--\n"), 0);
  EXPECT_NE(output().find("missing.lst"), std::string::npos);

  // The first line is valid, so the failure comes from the unclosed quote in the second.
  home_.write("rc/team.lst", crlf("hanako@example.jp\n\"unclosed@example.jp\n"));
  EXPECT_EQ(collect("To: Team\n--text follows--\n"), 0);
  EXPECT_NE(output().find("( " + home_.rc("team.lst") + " )"), std::string::npos);

  // Sending needs reserved.rc, but only for a field that holds an address.
  std::remove(home_.rc("reserved.rc").c_str());
  std::string rcpt;
  // With the book gone, empty fields still succeed because nothing in them has to be looked up.
  EXPECT_EQ(collect("To: \nCc: \n--text follows--\n", &rcpt), 1);
  EXPECT_EQ(rcpt, "");
  EXPECT_EQ(collect("To: taro@example.jp\n--text follows--\n"), 0);
  EXPECT_NE(output().find("reserved.rc"), std::string::npos);
}

TEST_F(SmtpEnvelopeTest, AnUnreadableMessageFailsAndClosesTheRecipientFile) {
  // Called directly instead of through collect(), so that the handle can be examined after the
  // failure.
  dos::File rcpt = dos::File::open_write(rcpt_path(), dos::Mode::kText);
  EXPECT_EQ(collect_recipients(home_.dir() + "/none.txt", rcpt, attach_path()), 0);
  EXPECT_FALSE(rcpt.ok());
  EXPECT_NE(output().find("none.txt"), std::string::npos);
}

TEST_F(SmtpEnvelopeTest, AttachmentsAreEncodedByTheBatchFile) {
  const std::string message =
      "To: taro@example.jp\nX-Attachments: -b report.TXT, data.csv\n--text follows--\n";
  // Without encode.bat there is no attachment text.
  EXPECT_EQ(collect(message), 0);
  EXPECT_NE(output().find("m196"), std::string::npos);

  home_.write("rc/encode.bat",
              "printf '%s %s %s\\n' \"$FILEBODY\" \"$FILEEXT\" \"$*\" > \"$ATTACH\"\n");
  std::string rcpt;
  ASSERT_EQ(collect(message, &rcpt), 1) << output();
  EXPECT_EQ(rcpt, crlf("taro@example.jp\n"));
  // FILEEXT arrives in lower case, -b becomes /b, and the comma between the file names is gone.
  EXPECT_EQ(home_.read("attach.txt"), "report .txt /b report.TXT data.csv\n");

  // Half-width katakana cannot be sent.
  home_.write("rc/encode.bat", "printf '\\261\\262\\n' > \"$ATTACH\"\n");
  // The shell's printf turns the octal escapes into bytes B1 and B2, half-width katakana in
  // Shift_JIS.
  EXPECT_EQ(collect(message), 0);
  EXPECT_NE(output().find("m195"), std::string::npos);

  // A value of blanks encodes nothing.
  std::remove(attach_path().c_str());
  // The old text is removed first, so a file found afterwards could only come from this call.
  EXPECT_EQ(collect("To: taro@example.jp\nX-Attachments:    \n--text follows--\n"), 1);
  EXPECT_FALSE(std::filesystem::exists(attach_path()));
}

TEST_F(SmtpEnvelopeTest, TheSizeQuestionAtTheLimit) {
  g_settings.send_size_limit = 50;
  struct Case {
    size_t message_bytes;
    size_t attach_bytes;
    const char* keys;  // typed at the question; "" when none is asked
    int result;
  };
  // 30000 + 19999 is 49 whole thousands, below the limit of 50; 30000 + 20000 reaches it and asks.
  const Case cases[] = {
      {49999, 0, "", 1},      {30000, 19999, "", 1}, {50000, 0, "y", 0},
      {30000, 20000, "n", 1}, {80000, 0, "y", 0},
  };
  for (const Case& c : cases) {
    home_.write("big.txt", std::string(c.message_bytes, 'a'));
    if (c.attach_bytes > 0) {
      home_.write("attach.txt", std::string(c.attach_bytes, 'b'));
    } else {
      // A file left by the case before would be added to this case's total.
      std::remove(attach_path().c_str());
    }
    home_.console.type(c.keys);
    EXPECT_EQ(confirm_send_size(home_.dir() + "/big.txt", attach_path()), c.result)
        << c.message_bytes << "+" << c.attach_bytes;
    const std::string shown = output();
    EXPECT_EQ(shown.find("m136") != std::string::npos, c.keys[0] != '\0') << shown;
  }
  g_settings.send_size_limit = 0;
  home_.write("big.txt", std::string(900000, 'a'));
  EXPECT_EQ(confirm_send_size(home_.dir() + "/big.txt", attach_path()), 1);
  EXPECT_EQ(output(), "");
}

TEST_F(SmtpEnvelopeTest, ExpandRecipientsOverABookReadOnce) {
  AddressBook book;
  ASSERT_EQ(book.load(home_.rc("reserved.rc")), dos::Status::kOk);
  dos::File rcpt = dos::File::open_write(rcpt_path(), dos::Mode::kText);
  EXPECT_EQ(expand_recipients("", rcpt, book), 1);
  EXPECT_EQ(expand_recipients(" , Team ,, a@example.jp (Aoki)", rcpt, book), 1);
  // expand_recipients leaves the file open, which lets both calls write to it; it is closed here
  // before the read.
  ASSERT_TRUE(rcpt.close());
  EXPECT_EQ(home_.read("rcpt.txt"),
            crlf("hanako@example.jp\njiro@example.jp\nboss@example.jp\na@example.jp\n"));
}

}  // namespace
}  // namespace korvan
