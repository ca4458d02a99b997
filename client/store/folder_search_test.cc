#include "client/store/folder_search.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos/test_dir.h"

namespace korvan::store {
namespace {

bool found(std::string_view text, std::string_view pattern, bool ignore_case = false) {
  const TextFinder f(pattern, ignore_case);
  return f.find(text.data(), text.data(), text.data() + text.size()) != nullptr;
}

TEST(TextFinder, MatchesStartOnlyOnCharacterBoundaries) {
  struct Case {
    std::string text, pattern;
    bool ignore_case;
    bool hit;
  };
  // "\x82\xa0" and "\x88\x9f" are kanji; "\x9f\x82" is the middle of them.
  const Case cases[] = {
      {"hello world", "world", false, true},
      {"hello world", "World", false, false},
      {"hello world", "WORLD", true, true},
      {"hello WoRlD", "world", true, true},
      {"say Hi", "hi", true, true},
      {"\x82\xa0\x88\x9f", "\x88\x9f", false, true},
      {"\x82\xa0\x88\x9f", "\xa0\x88", false, false},  // second byte, then a lead byte
      {"x\x88\x9fy", "\x9fy", false, false},
      // A second candidate after a false one on a second byte.
      {"\x88\x41"
       "A",
       "A", false, true},
      {"\x88\x41", "A", false, false},
      {"\x88\x41", "a", true, false},
      // A broken lead byte is a character of its own: what follows it is a
      // character boundary.
      {"\x99\r", "\r", false, true},
      {"\x99"
       "1x",
       "1x", false, true},
      // Folding never makes two kanji equal: 0x82 0x61 is not 0x82 0x41.
      {"\x82\x61", "\x82\x41", true, false},
      {"", "a", false, false},
      {"abc", "", false, false},
      {"ab", "abc", false, false},
      // Boundaries restart at every line.
      {"\x88\n\x9fz", "\x9fz", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found(c.text, c.pattern, c.ignore_case), c.hit) << c.text << " / " << c.pattern;
  }
}

class FolderTextSearch : public ::testing::Test {
 protected:
  int find(const std::string& bytes, const std::string& pattern, int from = 1,
           bool ignore_case = false) {
    dos::testing::write_bytes(dir_ / "mbox0001", bytes);
    return find_message_with_text(dir_ / "mbox0001", pattern, ignore_case, from);
  }
  dos::testing::TempDir dir_;
};

std::string message(const std::string& body) {
  return "$$$Korvan$$$ Mon, 5 Jan 2026 08:03:07\r\nFrom: a@example.jp\r\n\r\n" + body;
}

TEST_F(FolderTextSearch, TheHitsMessageNumber) {
  const std::string folder = "text before the first message: needle\r\n" + message("one\r\n") +
                             message("a needle\r\n") + message("two\r\n") +
                             message("needle again\r\n");
  EXPECT_EQ(find(folder, "needle"), 2);     // the text before message 1 is not searched
  EXPECT_EQ(find(folder, "needle", 3), 4);  // a search that goes on
  EXPECT_EQ(find(folder, "needle", 5), 0);
  EXPECT_EQ(find(folder, "NEEDLE"), 0);
  EXPECT_EQ(find(folder, "NEEDLE", 1, true), 2);
  EXPECT_EQ(find(folder, "Korvan"), 0);  // separator lines are never searched
  EXPECT_EQ(find(folder, "a@example"), 1);
  EXPECT_EQ(find_message_with_text(dir_ / "missing", "x", false, 1), -1);
}

TEST_F(FolderTextSearch, TextModeEndsAtCtrlZAndASeparatorMustBeginALine) {
  EXPECT_EQ(find(message("one\r\n") + "\x1a" + message("hidden\r\n"), "hidden"), 0);
  // "$$$Korvan$$$" inside a line is text of the message.
  const std::string folder = message("x $$$Korvan$$$ y\r\n") + message("z\r\n");
  EXPECT_EQ(find(folder, "z"), 2);
  EXPECT_EQ(find(folder, "$$$Korvan$$$ y"), 1);
}

TEST_F(FolderTextSearch, HitsAcrossReadsAndInLongLines) {
  // Messages spread over several buffer reads: the count stays right, and
  // a line longer than the buffer is still searched.
  std::string folder;
  const std::string filler(70, 'f');
  // NOLINTNEXTLINE(performance-inefficient-string-concatenation): the test folder spelled out
  for (int n = 1; n <= 40000; ++n) folder += message(filler + "\r\n" + filler + "\r\n");
  folder += message(std::string(3 << 20, 'L') + "needle\r\n");
  folder += message("last\r\n");
  EXPECT_EQ(find(folder, "needle"), 40001);
  EXPECT_EQ(find(folder, "last"), 40002);
  EXPECT_EQ(find(folder, "absent"), 0);
}

TEST_F(FolderTextSearch, AHitAcrossThePiecesOfALongLineIsFound) {
  // A line longer than the search's 1 MiB buffer is searched in pieces; the
  // first piece begins where the line does.
  constexpr size_t kPiece = size_t{1} << 20;
  const std::string kanji = "\x88\x9f";
  auto kanji_run = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += kanji;
    return s;
  };
  struct Case {
    const char* what;
    std::string line, pattern;
    bool ignore_case;
    int hit;
  };
  const Case cases[] = {
      {"across the cut", std::string(kPiece - 3, 'L') + "needle" + std::string(99, 'L'), "needle",
       false, 2},
      {"ending at the cut", std::string(kPiece - 6, 'L') + "needle" + "LL", "needle", false, 2},
      {"beginning at the cut", std::string(kPiece, 'L') + "needle", "needle", false, 2},
      {"case ignored", std::string(kPiece - 2, 'l') + "NeEdLe", "needle", true, 2},
      // One byte, then kanji: the cut falls inside a kanji, and the next
      // piece must still count characters from a boundary.
      {"a kanji pattern across the cut", "x" + kanji_run(kPiece / 2 - 1) + "\x82\xa0\x82\xa2y",
       "\x82\xa0\x82\xa2", false, 2},
      {"never inside a kanji", "x" + kanji_run(kPiece), "\x9f\x88\x9f", false, 0},
  };
  for (const Case& c : cases) {
    const std::string folder =
        message("one\r\n") + message("head\r\n" + c.line + "\r\n") + message("last\r\n");
    EXPECT_EQ(find(folder, c.pattern, 1, c.ignore_case), c.hit) << c.what;
    EXPECT_EQ(find(folder, "last"), 3) << c.what;
  }
}

}  // namespace
}  // namespace korvan::store
