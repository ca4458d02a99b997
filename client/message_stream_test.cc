/*
 * Extracts messages from small mailboxes through MessageStream and compares the text, the return
 * codes and the attachment findings with what is expected. Each test writes its folder first,
 * since open() needs the index and the data file, then passes message numbers to extract() on one
 * stream, so state left by one call can show up in the next.
 */
#include "client/message_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/reading_menus_test_fixture.h"
#include "platform/dos/file.h"

namespace korvan {
namespace {

class MessageStreamTest : public testing::ReadingHome {};

// The stream reads on from where the last message ended; every order of
// numbers still gives what extract_messages gives for each one alone.
TEST_F(MessageStreamTest, MatchesExtractForEveryOrder) {
  std::vector<Msg> msgs = plain(5);
  // An over-long body line whose tail starts like a separator, a header
  // field with continuation lines, and a draft-style header end marker.
  msgs[1].body = std::string(999, 'x') + "$$$Korvan$$$ not a separator\r\nafter\r\n";
  // The continuation starts with a blank, so it shares the fate of the Received: line above it;
  // X-Note: is judged afresh and stays.
  msgs[2].extra_header = "Received: again\r\n  continued\r\nX-Note: kept\r\n";
  msgs[3].extra_header = "--text follows--\r\nReceived: in the body\r\n";
  write_folder("mbox0001", msgs);

  // Rising numbers read on, and {2, 4} skips message 3 on the way. In {4, 2} and {3, 3} the second
  // number is not above the last one, so the data file is read again from its start. 6 and 7 lie
  // past the five messages.
  const std::vector<std::vector<int>> orders = {{1, 2, 3, 4, 5}, {2, 4}, {4, 2},
                                                {3, 3},          {5, 7}, {6}};
  for (int hide = 0; hide <= 1; ++hide) {
    for (const std::vector<int>& order : orders) {
      MessageStream stream;
      ASSERT_EQ(stream.open("mbox0001"), 1);
      for (int n : order) {
        const std::string path = home_.dir() + "/streamed";
        dos::File out = dos::File::open_write(path, dos::Mode::kText);
        ASSERT_EQ(stream.extract(n, out, path, hide), 1) << n;
        ASSERT_TRUE(out.close());
        // A number past the end still returns 1 but writes nothing.
        const std::string expected = n <= 5 ? extracted("mbox0001", n, n, hide) : "";
        EXPECT_EQ(home_.read("streamed"), expected) << "hide " << hide << " message " << n;
      }
    }
  }
  // The header end marker ends the header: the later Received: line stays.
  MessageStream stream;
  ASSERT_EQ(stream.open("mbox0001"), 1);
  const std::string path = home_.dir() + "/streamed";
  dos::File out = dos::File::open_write(path, dos::Mode::kText);
  ASSERT_EQ(stream.extract(4, out, path, 1), 1);
  ASSERT_TRUE(out.close());
  const std::string text = home_.read("streamed");
  // The Received: field above the marker must be gone, which shows that filtering was on.
  EXPECT_EQ(text.find("Received: from"), std::string::npos) << text;
  EXPECT_NE(text.find("Received: in the body"), std::string::npos) << text;

  MessageStream missing;
  EXPECT_EQ(missing.open("mbox0009"), 0);
  EXPECT_NE(home_.console.take_output().find("File Error: Can't open."), std::string::npos);
}

TEST_F(MessageStreamTest, FindsAttachmentSwitches) {
  std::vector<Msg> msgs = plain(5);
  // The '-' that opens the word is left out and "$(" and ")" are dropped, while the later '-'
  // stays: "abrmc.d_e-f". The word "g.txt" adds nothing.
  msgs[0].extra_header = "X-Attachments: -ab$(rm)c.d_e-f g.txt\r\n";
  msgs[1].extra_header = "X-Attachments:    \r\n";
  msgs[2].extra_header = "x-attachments: report.txt\r\n";
  msgs[3].body = "X-Attachments: -zz in the body\r\n";
  // A '/' opens switches as well, and the 40 letters are cut to 30.
  msgs[4].extra_header = "X-Attachments: /" + std::string(40, 'q') + "\r\n";
  write_folder("inbox", msgs);
  struct Case {
    int number;
    bool found;
    std::string switches;
  };
  const std::vector<Case> cases = {{1, true, "abrmc.d_e-f"},
                                   {2, false, ""},
                                   {3, true, ""},
                                   {4, false, ""},
                                   {5, true, std::string(30, 'q')}};
  // One stream serves all the cases, so message 2 also shows that the findings of message 1 are
  // cleared.
  MessageStream stream;
  ASSERT_EQ(stream.open("inbox"), 1);
  for (const Case& c : cases) {
    const std::string path = home_.dir() + "/streamed";
    dos::File out = dos::File::open_write(path, dos::Mode::kText);
    ASSERT_EQ(stream.extract(c.number, out, path, 0), 1);
    out.close();
    EXPECT_EQ(stream.has_attachments(), c.found) << c.number;
    EXPECT_EQ(stream.attachment_switches(), c.switches) << c.number;
  }
}

}  // namespace
}  // namespace korvan
