/*
 * Runs the header rewrite on real files in a temporary directory and compares file bytes, console
 * text and directory contents with what is expected. Field cases go through convert(), which puts
 * a separator line before the given lines, calls convert_header_file() and hands back the result
 * without that line. The later tests call run_header_encoder() with an argv of their own to cover
 * naming, renaming and refusal. The fixture sets up a fake console and resets the fault injector
 * around each test, so messages can be checked and a forced disk error does not reach the next
 * test.
 */
#include "tools/vantel/header_rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/fault.h"
#include "platform/dos/test_dir.h"

namespace korvan::vantel {
namespace {

using dos::testing::read_bytes;
using dos::testing::write_bytes;

// First line of the test headers; the rewrite has to hand it on byte for byte.
const std::string kSeparator = "$$$Korvan$$$ Mon,  5 Jan 26 08:03:07\r\n";
// Both texts are Shift-JIS bytes: the lead byte of each character is above 7F, which makes a field
// 8-bit, while trail bytes such as 52 and 63 look like ASCII.
const std::string kYamada = "\x8E\x52\x93\x63";          // 山田
const std::string kTesuto = "\x83\x65\x83\x58\x83\x67";  // テスト
const std::string kTesutoWord = "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhK?=";
// The order matters: when both fields are missing, Mime-Version: is expected before Content-Type:,
// after the last line of the header.
const std::string kAddedLines = std::string(kMimeVersionLine) + kContentTypeLine;

class HeaderRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console::set_backend(&fake_);
    install_encoder_messages();
    dos::fault::reset();
  }
  void TearDown() override {
    dos::fault::reset();
    console::set_backend(nullptr);
  }
  // A set, because directory_iterator gives the entries in no fixed order.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }
  // Rewrites a header holding `lines` after the separator; the new header
  // without its separator, or "<failed>".
  std::string convert(const std::string& lines) {
    write_bytes(dir_ / "header.001", kSeparator + lines);
    const std::string work = dir_ / "header.000";
    if (convert_header_file(dir_ / "header.001", work) != 1) return "<failed>";
    const std::string out = read_bytes(work);
    // The work file is created exclusively, so one left here would make the next convert() in the
    // same test fail.
    unlink(work.c_str());
    if (out.compare(0, kSeparator.size(), kSeparator) != 0) return "<separator lost>";
    return out.substr(kSeparator.size());
  }
  console::FakeConsole fake_;
  dos::testing::TempDir dir_;
};

TEST_F(HeaderRewriteTest, WholeHeader) {
  const std::string in = "To: hanako@example.jp\r\nFrom: " + kYamada + " <taro@example.jp>\r\n" +
                         "subject: " + kTesuto + "\r\nX-Mailer: Korvan\r\n";
  EXPECT_EQ(convert(in), "To: hanako@example.jp\r\nFrom: taro@example.jp\r\nSubject: " +
                             kTesutoWord + "\r\nX-Mailer: Korvan\r\n" + kAddedLines);
  EXPECT_EQ(fake_.take_output(), "");
}

TEST_F(HeaderRewriteTest, Fields) {
  // `in` and `out` leave out the separator line; `shown` is the console text, empty where nothing
  // is reported.
  struct Case {
    const char* name;
    std::string in, out, shown;
  };
  // Continuation lines are indented to the width of the field name: 6 spaces under "From: ", 9
  // under "Subject: ". In an ASCII From: the blanks after the colon shrink to one and a tab
  // becomes a space, but double spaces and trailing blanks stay. A rewritten line ends in CR LF
  // even if it came with LF alone, while a copied line keeps its LF; a last line with no end at
  // all gets CR LF, so the added lines start on their own.
  const Case cases[] = {
      {"ascii from normalised", "From:   taro@example.jp\t(Taro  Yamada)  \r\n",
       "From: taro@example.jp (Taro  Yamada)  \r\n" + kAddedLines, ""},
      {"ascii from continued", "From: taro@example.jp\r\n\t(Taro)\r\nTo: x\r\n",
       "From: taro@example.jp\r\n      (Taro)\r\nTo: x\r\n" + kAddedLines, ""},
      {"8-bit from continued", "From: " + kYamada + "\r\n <taro@example.jp>\r\n",
       "From: taro@example.jp\r\n" + kAddedLines, ""},
      // Without angle brackets the name would stick to the address.
      {"8-bit from without an address", "fROM: " + kYamada + " taro@example.jp\r\n",
       "From: " + kYamada + " taro@example.jp\r\n" + kAddedLines, "Address not found.\r\n"},
      {"8-bit from unbalanced", "From: " + kYamada + " <taro@example.jp\r\n",
       "From: " + kYamada + " <taro@example.jp\r\n" + kAddedLines,
       "Invalid address description.\r\n" + kYamada + " <taro@example.jp\r\n"},
      {"subject continued", "Subject: " + kTesuto + "\r\n\t" + kTesuto + "\r\nTo: x\r\n",
       "Subject: " + kTesutoWord + "\r\n         " + kTesutoWord + "\r\nTo: x\r\n" + kAddedLines,
       ""},
      {"subject respelled", "SUBJECT:hi\r\n", "Subject: hi\r\n" + kAddedLines, ""},
      {"stray continuation copied", "  folded\r\nTo: x\r\n", "  folded\r\nTo: x\r\n" + kAddedLines,
       ""},
      {"mime version present", "MIME-Version: 1.0\r\n",
       std::string("MIME-Version: 1.0\r\n") + kContentTypeLine, ""},
      {"content type present", "content-type: text/plain\r\n",
       std::string("content-type: text/plain\r\n") + kMimeVersionLine, ""},
      {"both present", "Mime-Version: 1.0\r\nContent-Type: text/plain\r\n",
       "Mime-Version: 1.0\r\nContent-Type: text/plain\r\n", ""},
      {"last line without its end", "X-A: b", "X-A: b\r\n" + kAddedLines, ""},
      {"lf-only lines", "Subject: hi\nX: y\n", "Subject: hi\r\nX: y\n" + kAddedLines, ""},
  };
  // take_output() also empties the text, so a message from one case is not counted in the next.
  for (const Case& c : cases) {
    EXPECT_EQ(convert(c.in), c.out) << c.name;
    EXPECT_EQ(fake_.take_output(), c.shown) << c.name;
  }
}

TEST_F(HeaderRewriteTest, LongLines) {
  // A line longer than a read piece stays one line, whatever it is.
  const std::string raw = "X-Long: " + std::string(1500, 'r') + "\r\n";
  // raw is 8 + 1500 + 2 = 1510 bytes, more than the 1023 one piece can hold, so the second piece
  // must not be taken for a new line or field.
  EXPECT_EQ(convert(raw + "To: x\r\n"), raw + "To: x\r\n" + kAddedLines);
  const std::string fold = "\r\n         ";
  // The value is cut at kFieldValueMax: 67 + 67 + 66 = 200 of the 1500 letters remain. A full line
  // is 9 + 67 = 76 characters, the 9 being the field name or the indent. The dropped rest must not
  // spill into the To: line.
  EXPECT_EQ(convert("Subject: " + std::string(1500, 's') + "\r\nTo: x\r\n"),
            "Subject: " + std::string(67, 's') + fold + std::string(67, 's') + fold +
                std::string(66, 's') + "\r\nTo: x\r\n" + kAddedLines);
  // A From: value at its limit: the continuation lines keep their place.
  EXPECT_EQ(convert("From: " + std::string(250, 'f') + "\r\n (one)\r\n (two)\r\n"),
            "From: " + std::string(200, 'f') + "\r\n      \r\n      \r\n" + kAddedLines);
}

TEST_F(HeaderRewriteTest, FileErrors) {
  // The source does not exist, so the message has to name it and not the work file.
  EXPECT_EQ(convert_header_file(dir_ / "header.009", dir_ / "header.000"), 0);
  EXPECT_EQ(fake_.take_output(),
            "\r\nFile Error: Can't open. < " + dir_ / "header.009" + " >\r\n\r\n");

  // A name planted where the work file goes is never written through.
  write_bytes(dir_ / "header.001", kSeparator + "To: x\r\n");
  write_bytes(dir_ / "target", "keep");
  // Exclusive creation fails on an existing symbolic link without following it; a plain create
  // would empty `target`.
  ASSERT_EQ(symlink((dir_ / "target").c_str(), (dir_ / "header.000").c_str()), 0);
  EXPECT_EQ(convert_header_file(dir_ / "header.001", dir_ / "header.000"), 0);
  EXPECT_EQ(fake_.take_output(),
            "\r\nFile Error: Can't create. < " + dir_ / "header.000" + " >\r\n\r\n");
  EXPECT_EQ(read_bytes(dir_ / "target"), "keep");
}

TEST_F(HeaderRewriteTest, RunRewritesThroughAFreeNumberedName) {
  // Dots in the directory do not count: the name is cut in the file name.
  const std::string dir = dir_ / "tmp.d";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string header = dir + "/HEADER.002";
  write_bytes(header, kSeparator + "Subject: " + kTesuto + "\r\n");
  write_bytes(dir + "/target", "keep");
  // The link takes HEADER.000, and HEADER.002 is the header itself, so the work file has to become
  // HEADER.001.
  ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/HEADER.000").c_str()), 0);

  // argv needs writable characters, so the path is copied into a string that outlives the call.
  std::string arg = header;
  std::vector<char*> argv = {const_cast<char*>("vantel"), arg.data(), nullptr};
  EXPECT_EQ(run_header_encoder(2, argv.data()), 0);
  EXPECT_EQ(read_bytes(header), kSeparator + "Subject: " + kTesutoWord + "\r\n" + kAddedLines);
  EXPECT_EQ(read_bytes(dir + "/target"), "keep");
  struct stat st;
  ASSERT_EQ(stat(header.c_str(), &st), 0);
  // The work file has replaced the header, so the mode is the 0600 it was created with; the mask
  // drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    left.insert(entry.path().filename().string());
  }
  // HEADER.001 is absent because the rename moved it over HEADER.002.
  EXPECT_EQ(left, (std::set<std::string>{"HEADER.000", "HEADER.002", "target"}));
  EXPECT_EQ(fake_.take_output(), "");
}

TEST_F(HeaderRewriteTest, RunLeavesOtherFilesAlone) {
  std::vector<char*> none = {const_cast<char*>("vantel"), nullptr};
  EXPECT_EQ(run_header_encoder(1, none.data()), 1);
  EXPECT_EQ(fake_.take_output(), "Not assigned target file.\r\n");

  const std::string content = kSeparator + "Subject: " + kTesuto + "\r\n";
  // A wrong name, a missing extension, a misspelling, and "header" only as the end of a longer
  // name: each is refused without a message.
  for (const char* name : {"draft.001", "header", "headr.001", "myheader.001"}) {
    write_bytes(dir_ / name, content);
    std::string arg = dir_ / name;
    std::vector<char*> argv = {const_cast<char*>("vantel"), arg.data(), nullptr};
    EXPECT_EQ(run_header_encoder(2, argv.data()), 1) << name;
    EXPECT_EQ(read_bytes(dir_ / name), content) << name;
    EXPECT_EQ(fake_.take_output(), "") << name;
  }
  EXPECT_EQ(names(), (std::set<std::string>{"draft.001", "header", "headr.001", "myheader.001"}));
}

TEST_F(HeaderRewriteTest, RunOnAnInvalidDrive) {
  // A value inherited from the environment could make the drive valid.
  unsetenv("KORVAN_DRIVE_Q");
  std::string arg = "q:\\tmp\\header.001";
  std::vector<char*> argv = {const_cast<char*>("vantel"), arg.data(), nullptr};
  EXPECT_EQ(run_header_encoder(2, argv.data()), 1);
  // The invalid drive is reported first, then the space check fails on it. The first message has
  // the letter in upper case, the second as it was typed.
  EXPECT_EQ(fake_.take_output(),
            "Drive [Q:] is invalid.\r\n\r\n q: drive is not enough as 512 bytes.\r\n\r\n");
  EXPECT_EQ(check_disk_space(dir_.path(), 1), 1);
  EXPECT_EQ(fake_.take_output(), "");
}

TEST_F(HeaderRewriteTest, RunKeepsTheHeaderWhenTheDiskFills) {
  const std::string header = dir_ / "header.001";
  const std::string content = kSeparator + "Subject: " + kTesuto + "\r\n";
  write_bytes(header, content);
  std::string arg = header;
  std::vector<char*> argv = {const_cast<char*>("vantel"), arg.data(), nullptr};
  // The work file is created; every write after that fails.
  dos::fault::arm_sticky(2);
  EXPECT_EQ(run_header_encoder(2, argv.data()), 1);
  // Disarmed before the files are read back, so the checks below are not subject to the fault.
  dos::fault::reset();
  EXPECT_EQ(read_bytes(header), content);
  EXPECT_EQ(names(), std::set<std::string>{"header.001"});
  // A failed write is reported with the same text as a failed creation, and names the work file,
  // not the header.
  EXPECT_EQ(fake_.take_output(),
            "\r\nFile Error: Can't create. < " + dir_ / "header.000" + " >\r\n\r\n");
}

}  // namespace
}  // namespace korvan::vantel
