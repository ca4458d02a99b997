#include "client/decode_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/message_table.h"
#include "client/options_menu_test_fixture.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;

// --- Decoding attachments from a folder.

class AttachmentDecoding : public testing::OptionsHome {
 protected:
  void SetUp() override {
    OptionsHome::SetUp();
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

}  // namespace
}  // namespace korvan
