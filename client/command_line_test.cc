/*
 * Calls send_command_line against the fake transport and checks the result, the bytes that went
 * out and the line buffer left behind. Each case resets the fake first, because its recorded
 * traffic is kept outside the test and would carry over. Whatever the result, the buffer has to
 * come back all zero.
 */
#include "client/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "transport/fake/fake_transport.h"
#include "transport/transport.h"

namespace korvan {
namespace {

TEST(SendCommandLine, FormsSendsAndWipesTheLine) {
  struct Case {
    const char* command;
    const char* argument;
    const char* wire;
  };
  // A null and an empty argument have to act alike: QUIT with "" goes out with no blank after it.
  const Case cases[] = {
      {"STAT", nullptr, "STAT\r\n"},
      {"QUIT", "", "QUIT\r\n"},
      {"PASS", "s3cret", "PASS s3cret\r\n"},
      {"MAIL FROM:<a@example.jp>", nullptr, "MAIL FROM:<a@example.jp>\r\n"},
  };
  for (const Case& c : cases) {
    fake_transport::reset();
    fake_transport::server_expects(c.wire);
    ASSERT_EQ(transport_open("pop.example.jp", 0, 110), 1);
    char line[kTransportLineBuffer] = {};
    EXPECT_EQ(send_command_line(c.command, c.argument, line), CommandSend::kSent) << c.wire;
    EXPECT_EQ(fake_transport::sent(), c.wire);
    EXPECT_TRUE(fake_transport::mismatches().empty()) << c.wire;
    // No byte of the command (the password) is left in the buffer.
    EXPECT_EQ(std::string(line, sizeof line).find_first_not_of('\0'), std::string::npos);
  }
}

// A line end inside would be a second command; a line longer than the
// buffer would be cut. Neither sends anything.
TEST(SendCommandLine, RefusesLineEndsAndOverlongLines) {
  // As long as the whole buffer before the command, the blank and the line end are added, so it
  // cannot fit.
  const std::string overlong(kTransportLineBuffer, 'x');
  struct Case {
    const char* command;
    const char* argument;
  };
  const Case cases[] = {
      {"USER", "a\r\nDELE 1"},    {"PASS", "x\n"}, {"RCPT TO:<a>\r\nRSET", nullptr}, {"DATA\n", ""},
      {"PASS", overlong.c_str()},
  };
  for (const Case& c : cases) {
    // No connection is opened: the refusal has to come without one.
    fake_transport::reset();
    char line[kTransportLineBuffer] = {};
    EXPECT_EQ(send_command_line(c.command, c.argument, line), CommandSend::kRefused);
    EXPECT_TRUE(fake_transport::sent().empty());
    EXPECT_EQ(std::string(line, sizeof line).find_first_not_of('\0'), std::string::npos);
  }
}

TEST(SendCommandLine, ABrokenConnectionFailsTheSend) {
  fake_transport::reset();
  // Set before the open, which still succeeds, so the failure shows in the send.
  fake_transport::server_drops();
  ASSERT_EQ(transport_open("pop.example.jp", 0, 110), 1);
  char line[kTransportLineBuffer] = {};
  EXPECT_EQ(send_command_line("PASS", "s3cret", line), CommandSend::kFailed);
  EXPECT_EQ(std::string(line, sizeof line).find_first_not_of('\0'), std::string::npos);
}

}  // namespace
}  // namespace korvan
