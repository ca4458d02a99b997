/*
 * Turns one description of a letter into the bytes a mail server sends and the bytes the inbox
 * must hold, then checks a home's inbox against the second. Both forms take their header from one
 * function and walk the same body lines, differing in encoding, Subject folding, an injected line
 * and the protection of separator look-alikes. The expected index size is computed from the wire
 * form, not from the stored one.
 */
#include "tests/harness/letters.h"

#include <gtest/gtest.h>

#include "tests/harness/encoding.h"
#include "tests/harness/files.h"

namespace korvan::testing {

std::string header_value(std::string_view message, std::string_view name) {
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // end of the header
    // The length test comes first so that the index stays inside the line. The colon must follow
    // the name directly: "Date" finds "Date: x" at index 4 but not "Date-Sent: x".
    if (line.size() > name.size() && line[name.size()] == ':' &&
        starts_with_ignoring_case(line, name)) {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      return std::string(line);
    }
    // On a last line without a line end this goes past the message's size, which ends the loop.
    start = end + 1;
  }
  return "";
}

// --- Letters

std::vector<Letter> three_letters() {
  std::vector<Letter> l(3);
  l[0] = {"山田太郎",
          "yamada@example.jp",
          "来週の会議について",
          "",
          {"お疲れさまです。山田です。", "", "定例会議は水曜日の午後二時からです。"},
          "",
          "a1@korvan.test",
          "",
          ""};
  // The lone "." would end a RETR reply early if it were sent without dot-stuffing.
  l[1] = {"鈴木花子",
          "hanako@example.jp",
          "お花見の",
          "お知らせ",
          {"皆さま", ".今年もお花見を計画しています。", "$$$Korvan$$$ は区切りではありません", "."},
          "",
          "b2@korvan.test",
          "",
          ""};
  l[2] = {"佐藤一郎", "ichiro@example.co.jp", "見積書の件", "", {"拝見しました。問題ありません。"},
          "",         "c3@korvan.test",       "",           ""};
  return l;
}

namespace {

std::string header_part(const Letter& l, bool stored) {
  std::string m = "Message-Id: <" + l.id + ">\r\n";
  m += "Date: Sat, 01 Mar 1997 10:00:00 +0900\r\n";
  m += "From: " + (stored ? to_sjis(l.name) : mime_word(l.name)) + " <" + l.address + ">\r\n";
  m += "To: alice@example.jp\r\n";
  if (stored) {
    m += "Subject: " + to_sjis(l.subject + l.subject_tail) + "\r\n";
  } else {
    m += "Subject: " + mime_word(l.subject) + "\r\n";
    // The leading space makes this a continuation line. White space between two encoded words is
    // not part of the text, so the stored Subject joins both parts with nothing between them.
    if (!l.subject_tail.empty()) m += " " + mime_word(l.subject_tail) + "\r\n";
  }
  m += l.extra_header;
  m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n";
  return m;
}

// Searching backwards from position 0 can match at the start only, so this is a prefix test.
bool looks_like_separator(const std::string& line) { return line.rfind("$$$Korvan$$$", 0) == 0; }

}  // namespace

std::string wire(const Letter& l) {
  std::string m = header_part(l, false);
  for (const std::string& line : l.body) m += to_jis(line) + "\r\n";
  return m;
}

std::string stored_form(const Letter& l) {
  std::string m = header_part(l, true) + l.injected_stored;
  for (const std::string& line : l.body) {
    m += (looks_like_separator(line) ? " " : "") + to_sjis(line) + "\r\n";
  }
  return m;
}

uint32_t stored_size(const Letter& l) {
  const std::string m = wire(l);
  // The 3 is the closing "." with its CR LF. The injected line counts at its raw length, as it is
  // sent without stuffing.
  size_t n = m.size() + l.injected_raw.size() + 3;
  // One more byte for each line that starts with a dot. The second of three_letters() has two such
  // lines and one separator look-alike, so its size is the wire length + 3 + 2 + 1.
  for (size_t at = m.find("\n."); at != std::string::npos; at = m.find("\n.", at + 1)) ++n;
  for (const std::string& line : l.body) n += looks_like_separator(line) ? 1 : 0;
  // The sum is signed so that a negative size_delta can lower it.
  return uint32_t(int(n) + l.size_delta);
}

void expect_inbox_holds(const KorvanHome& home, const std::vector<Letter>& letters) {
  const std::vector<store::MessageIndexRecord> index = home.inbox_index();
  const std::vector<std::string> messages = home.inbox_messages();
  // Both counts must match before the loop, which indexes the two lists by letter number.
  ASSERT_EQ(index.size(), letters.size());
  ASSERT_EQ(messages.size(), letters.size());
  for (size_t i = 0; i < letters.size(); ++i) {
    const Letter& l = letters[i];
    SCOPED_TRACE(l.id);
    EXPECT_EQ(index[i].status, store::status::kUnread);
    EXPECT_EQ(std::string(index[i].name), to_sjis(l.name));
    EXPECT_EQ(std::string(index[i].subject), to_sjis(l.subject + l.subject_tail));
    // This follows from the fixed Date line in header_part().
    EXPECT_EQ(std::string(index[i].date), "01 Mar 10:00");
    EXPECT_EQ(index[i].size, stored_size(l));
    const std::string& m = messages[i];
    // The first line is the separator line, whose content is not compared; the rest must match
    // byte for byte.
    const size_t first_line = m.find("\r\n");
    ASSERT_NE(first_line, std::string::npos);
    EXPECT_EQ(m.substr(first_line + 2), stored_form(l));
  }
}

}  // namespace korvan::testing
