#include "client/store/folder_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/test_dir.h"

namespace korvan::store {
namespace {

struct Piece {
  std::string text;
  bool separator;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> read_all(const std::string& path, FolderReader* reader) {
  std::vector<Piece> pieces;
  EXPECT_EQ(reader->open(path), dos::Status::kOk);
  while (reader->next()) {
    pieces.push_back({std::string(reader->piece(), reader->length()), reader->is_separator()});
    EXPECT_EQ(std::strlen(reader->piece()), reader->length());
  }
  return pieces;
}

// What a DOS text-mode fgets with a 1000-byte buffer returns, through the
// platform's own text mode, with the line-start rule for separators.
std::vector<Piece> oracle(const std::string& path) {
  std::vector<Piece> pieces;
  dos::File f = dos::File::open_read(path, dos::Mode::kText);
  char buf[1000];
  bool line_start = true;
  while (size_t n = f.read_line(buf, sizeof buf)) {
    pieces.push_back(
        {std::string(buf, n), line_start && std::string(buf, n).rfind("$$$Korvan$$$", 0) == 0});
    line_start = buf[n - 1] == '\n';
  }
  return pieces;
}

TEST(FolderReader, PiecesEqualDosTextModeLineReads) {
  dos::testing::TempDir dir;
  const std::string sep = "$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\r\n";
  const std::vector<std::string> fixtures = {
      "",
      "no line end",
      "a\r\nb\nc\rd\r\r\ne\r",  // CR LF, bare LF, lone CR, CR CR LF, CR at the end
      sep + "From: a\r\n\r\nbody\r\n" + sep + "x\r\n",
      "text before\r\n" + sep + " $$$Korvan$$$ escaped\r\n$$$korvan$$$ other case\r\n",
      std::string(998, 'a') + "\r\n" + sep,  // 998 + LF: one piece of 999
      std::string(999, 'b') + "\r\n" + sep,  // 999: the LF comes alone
      std::string(1000, 'c') + "\r\n" + sep,
      std::string(998, 'd') + "\r\r\n" + sep,  // a lone CR as byte 999
      // A separator prefix in the second piece of a long line is text.
      std::string(999, 'e') + "$$$Korvan$$$ not one\r\n" + sep,
      std::string(3000, 'f') + "\r\n" + sep + "tail",
      // A CR LF pair split by the 64 KiB buffer boundary.
      std::string(65535, 'g') + "\r\n" + sep,
  };
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const std::string path = dir / std::string("f").append(std::to_string(i));
    dos::testing::write_bytes(path, fixtures[i]);
    FolderReader reader;
    EXPECT_EQ(read_all(path, &reader), oracle(path)) << "fixture " << i;
    EXPECT_FALSE(reader.stopped_at_ctrl_z());
    EXPECT_FALSE(reader.read_failed());
  }
}

TEST(FolderReader, CountsSeparatorsAtLineStartsOnly) {
  dos::testing::TempDir dir;
  const std::string sep = "$$$Korvan$$$\r\n";
  dos::testing::write_bytes(dir / "f",
                            "pre\r\n" + sep + std::string(999, 'x') + sep + sep + "b\n" + sep);
  FolderReader reader;
  read_all(dir / "f", &reader);
  EXPECT_EQ(reader.separators(), 3);
}

TEST(FolderReader, StopsAtCtrlZAndTellsWhetherTextFollows) {
  dos::testing::TempDir dir;
  struct Case {
    std::string bytes;
    std::string text;
    bool after;
  };
  const Case cases[] = {
      {"ab\r\ncd\x1A", "ab\ncd", false},             // the DOS end mark
      {"ab\r\ncd\x1A\r\nmore\r\n", "ab\ncd", true},  // text hidden behind it
      {"ab\r\x1A", "ab\r", false},                   // a CR before it stays lone
      {std::string(70000, 'z') + "\x1Ax", std::string(70000, 'z'), true},
  };
  for (const Case& c : cases) {
    dos::testing::write_bytes(dir / "f", c.bytes);
    FolderReader reader;
    std::string text;
    for (const Piece& p : read_all(dir / "f", &reader)) text += p.text;
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(reader.stopped_at_ctrl_z());
    EXPECT_EQ(reader.text_after_ctrl_z(), c.after);
  }
}

TEST(FolderReader, TellsALoneLineFeedAndTheBytesOfTheText) {
  dos::testing::TempDir dir;
  struct Case {
    std::string bytes;
    bool bare_lf;
    uint64_t text_bytes;
  };
  // A CR LF split across two buffer fills is still one pair.
  const std::string long_line = std::string(65535, 'x') + "\r\nend\r\n";
  const Case cases[] = {
      {"ab\r\ncd\r\n", false, 8},           {"ab\r\ncd\n", true, 7},
      {"ab\ncd\r\n\x1A", true, 7},          {"a\rb\r\n\x1A\x1A", false, 5},
      {long_line, false, long_line.size()}, {"", false, 0},
  };
  for (const Case& c : cases) {
    dos::testing::write_bytes(dir / "f", c.bytes);
    FolderReader reader;
    read_all(dir / "f", &reader);
    EXPECT_EQ(reader.saw_bare_line_feed(), c.bare_lf) << c.bytes.size();
    EXPECT_EQ(reader.text_bytes(), c.text_bytes) << c.bytes.size();
  }
}

// What FolderReader finds in a file, in the terms of scan_folder_text.
FolderTextScan scan_by_reader(const std::string& path) {
  FolderReader reader;
  FolderTextScan found;
  EXPECT_EQ(reader.open(path), dos::Status::kOk);
  for (uint64_t at = reader.raw_offset(); reader.next(); at = reader.raw_offset()) {
    if (reader.is_separator()) found.separators.push_back(at);
    if (!found.separators.empty() && reader.ends_line() &&
        reader.raw_offset() - at == reader.length())
      found.bare_line_feed_in_messages = true;
  }
  found.text_bytes = reader.text_bytes();
  found.stopped_at_ctrl_z = reader.stopped_at_ctrl_z();
  found.text_after_ctrl_z = reader.text_after_ctrl_z();
  return found;
}

TEST(FolderTextScan, FindsWhatTheReaderFinds) {
  dos::testing::TempDir dir;
  const std::string sep = "$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\r\n";
  std::vector<std::string> texts = {
      "",
      "\n$$$Korvan$$$\n",
      sep + "a\r\n" + sep + "b\n" + sep,  // a bare LF in the second message
      "pre\nlines\n" + sep + "a\r\n",     // bare LFs before the first message only
      sep + "x\r\n\x1A" + sep,            // a separator hidden behind a 0x1A
      sep + "x\r\n$$$Korv\x1A",           // a prefix cut by the 0x1A
      sep + "\x1A",
      sep + std::string(999, 'y') + "$$$Korvan$$$\r\n" + std::string(998, 'z') + "\r\n" + sep,
      sep + "a\rb\r\r\n\r" + sep,  // lone CRs, CR CR LF, a CR before a separator
  };
  // Separators, line ends and 0x1A at every place around the 64-byte
  // blocks that the scan tests at once.
  std::mt19937 random(20261227);
  const std::string parts[] = {"\r\n", "\n", "\r", "$", "$$$Korvan$$$", sep, "x", "\x1A"};
  for (int t = 0; t < 400; ++t) {
    std::string text;
    const int length = int(random() % 300);
    for (int i = 0; i < length; ++i) {
      const unsigned pick = random() % 40;
      if (pick < 8) {
        text += parts[pick == 7 && random() % 8 != 0 ? 6 : pick];
      } else {
        text.append(random() % 70, 'a');
      }
    }
    texts.push_back(text);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("text " + std::to_string(i));
    const std::string path = dir / "f";
    dos::testing::write_bytes(path, texts[i]);
    const FolderTextScan want = scan_by_reader(path);
    const FolderTextScan got = scan_folder_text(texts[i]);
    EXPECT_EQ(got.separators, want.separators);
    EXPECT_EQ(got.text_bytes, want.text_bytes);
    EXPECT_EQ(got.stopped_at_ctrl_z, want.stopped_at_ctrl_z);
    EXPECT_EQ(got.text_after_ctrl_z, want.text_after_ctrl_z);
    EXPECT_EQ(got.bare_line_feed_in_messages, want.bare_line_feed_in_messages);
  }
}

TEST(FolderReader, MissingFileIsNotFound) {
  dos::testing::TempDir dir;
  FolderReader reader;
  EXPECT_EQ(reader.open(dir / "none"), dos::Status::kNotFound);
}

}  // namespace
}  // namespace korvan::store
