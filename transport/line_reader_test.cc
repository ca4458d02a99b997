// transport_read_line over the scripted fake's byte stream.
#include <gtest/gtest.h>

#include <string>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "transport/fake/fake_transport.h"
#include "transport/transport.h"

namespace korvan {
namespace {

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write("rc/string.rc", testing::ascii_string_rc({{msg::kLineTooLong, "line over %d"}}));
    ASSERT_EQ(load_message_table(), 1);
    fake_transport::reset();
  }
  void TearDown() override { fake_transport::reset(); }

  // Opens a connection to a server that sends `bytes`, then drops.
  void serve(const std::string& bytes) {
    fake_transport::server_sends(bytes);
    fake_transport::server_drops();
    ASSERT_EQ(transport_open("pop.example.jp", 0, 110), 1);
  }

  // One read: the result and the line up to its terminating NUL.
  struct Read {
    int result;
    std::string line;
    bool continues;
  };
  Read read() {
    std::string buffer(kTransportLineBuffer, '#');
    const int n = transport_read_line(buffer.data());
    const size_t end = buffer.find('\0');
    return {n, end == std::string::npos ? "<no NUL>" : buffer.substr(0, end),
            transport_line_continues() == 1};
  }

  testing::TempHome home;
};

const std::string kTooLong = "\r\nline over 1000\r\n";

TEST_F(LineReaderTest, ShortLinesEndInCrLf) {
  struct Case {
    std::string wire, line;
    int result;
  } cases[] = {
      {"abc\n", "abc\r\n", 5},               // a bare LF is handed out as CR LF
      {"\n", "\r\n", 2},                     // so is a lone LF
      {"abc\r\n", "abc\r\n", 5},             // CR LF passes as it is
      {"a\rb\r\n", "a\rb\r\n", 5},           // a lone CR stays inside the line
      {"\r\r\n", "\r\r\n", 3},               // and so does a CR before CR LF
      {std::string("a\0b\r\n", 5), "a", 5},  // a NUL is stored as it came
  };
  for (const Case& c : cases) {
    fake_transport::reset();
    serve(c.wire);
    const Read r = read();
    EXPECT_EQ(r.result, c.result) << c.line;
    EXPECT_EQ(r.line, c.line);
    EXPECT_FALSE(r.continues);
  }
  EXPECT_EQ(home.console.take_output(), "");
}

TEST_F(LineReaderTest, LinesAtTheLimit) {
  const std::string x998(998, 'x'), x999(999, 'x'), x1000(1000, 'x');
  struct Case {
    const char* name;
    std::string wire;
    int result;
    std::string first;
    bool continues;
    std::string message;
    std::string next;  // what the following read returns
  } cases[] = {
      // A 1000-byte wire line is handed out whole, with the piece's number.
      {"998+CRLF", x998 + "\r\nnext\r\n", 1000, x998 + "\r\n", false, "", "next\r\n"},
      // 999 bytes and a bare LF: 1001 with CR LF, which is why the buffer is 1002.
      {"999+LF", x999 + "\nnext\r\n", 1001, x999 + "\r\n", false, "", "next\r\n"},
      // The LF after CR is the 1001st byte: the line has ended, the LF is dropped.
      {"999+CRLF", x999 + "\r\nnext\r\n", 1000, x999 + "\r", false, kTooLong, "next\r\n"},
      // The 1001st byte starts the next piece.
      {"1000+yz", x1000 + "yz\r\n", 1000, x1000, true, kTooLong, "yz\r\n"},
      {"1000+LF", x1000 + "\nnext\r\n", 1000, x1000, true, kTooLong, "\r\n"},
      {"999+CR+z", x999 + "\rz\r\n", 1000, x999 + "\r", true, kTooLong, "z\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_transport::reset();
    serve(c.wire);
    const Read first = read();
    EXPECT_EQ(first.result, c.result);
    EXPECT_EQ(first.line, c.first);
    EXPECT_EQ(first.continues, c.continues);
    EXPECT_EQ(home.console.take_output(), c.message);
    const Read next = read();
    EXPECT_EQ(next.line, c.next);
    EXPECT_FALSE(next.continues);
  }
}

TEST_F(LineReaderTest, AnOverLongLineComesInPiecesWithEveryByte) {
  std::string line;
  for (int i = 0; i < 2500; ++i) line += char('a' + i % 26);
  serve(line + "\r\n");
  std::string joined;
  int pieces = 0;
  for (;;) {
    const Read r = read();
    ASSERT_GT(r.result, 0);
    joined += r.line;
    ++pieces;
    if (!r.continues) break;
    EXPECT_EQ(r.result, 1000);
  }
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(joined, line + "\r\n");
}

TEST_F(LineReaderTest, AFailedReadReturnsZero) {
  serve("abc");  // the peer closes in the middle of the line
  EXPECT_EQ(read().result, 0);
  EXPECT_EQ(home.console.take_output(), "Host closed connection.\r\n");

  fake_transport::reset();
  fake_transport::server_sends("+OK");
  fake_transport::server_stalls();
  fake_transport::server_sends(" late\r\n");
  ASSERT_EQ(transport_open("pop.example.jp", 0, 110), 1);
  EXPECT_EQ(read().result, 0);
  EXPECT_EQ(home.console.take_output(), "Time out occurred.\r\n");
}

}  // namespace
}  // namespace korvan
