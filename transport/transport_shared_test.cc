// The sender staging and the wait-failure reasons of the socket builds.
#include "transport/transport_shared.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/test_support.h"

namespace korvan {
namespace {

struct Recorder {
  std::vector<std::string> pieces;
  int fail_at = -1;  // the piece whose write fails
  StagedWriter writer() {
    return [this](const char* bytes, int length) {
      EXPECT_EQ(bytes[length], '\0');  // the staging area is terminated
      pieces.emplace_back(bytes, size_t(length));
      return int(pieces.size()) - 1 == fail_at ? 0 : length;
    };
  }
  std::string joined() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

TEST(SendStagedTest, EveryLfGoesOutAsCrLf) {
  struct Case {
    std::string text, wire;
  } cases[] = {
      {"A\nB", "A\r\nB"},
      {"A\r\n", "A\r\r\n"},  // a CR in the text is sent unchanged
      {"\n\n", "\r\n\r\n"},
      {"USER taro\n", "USER taro\r\n"},
  };
  for (const Case& c : cases) {
    Recorder r;
    EXPECT_EQ(send_staged(c.text, r.writer()), int(c.wire.size()));
    EXPECT_EQ(r.pieces, std::vector<std::string>{c.wire});
  }
}

TEST(SendStagedTest, AnEmptyTextSendsNothing) {
  Recorder r;
  EXPECT_EQ(send_staged("", r.writer()), 0);
  EXPECT_TRUE(r.pieces.empty());
}

TEST(SendStagedTest, ALongTextGoesOutInOrderInPiecesThatFitTheStagingArea) {
  std::string text, wire;
  for (int i = 0; i < 3000; ++i) {
    const char c = i % 37 == 36 ? '\n' : char('0' + i % 10);
    text += c;
    wire += c == '\n' ? "\r\n" : std::string(1, c);
  }
  // An LF landing on the last byte of a piece must not split its CR LF.
  text = std::string(508, 'a') + "\n" + text;
  wire = std::string(508, 'a') + "\r\n" + wire;
  Recorder r;
  EXPECT_EQ(send_staged(text, r.writer()), int(wire.size()));
  EXPECT_EQ(r.joined(), wire);
  ASSERT_GT(r.pieces.size(), 1u);
  EXPECT_EQ(r.pieces[0], std::string(508, 'a'));
  for (const auto& p : r.pieces) {
    EXPECT_LE(p.size(), kStagingArea - 1);
    EXPECT_NE(p.back(), '\r');
  }
}

TEST(SendStagedTest, AFailedWriteFailsTheTextAndStopsIt) {
  Recorder r;
  r.fail_at = 1;
  EXPECT_EQ(send_staged(std::string(1200, 'z'), r.writer()), 0);
  EXPECT_EQ(r.pieces.size(), 2u);
}

TEST(ReportTransportStatusTest, PrintsTheReasonOfAFailedWait) {
  testing::TempHome home;
  const std::pair<int, std::string> cases[] = {
      {-1, "Time out occurred.\r\n"},
      {1, "Host closed connection.\r\n"},
      {0, ""},
      {2, ""},
  };
  for (const auto& [status, printed] : cases) {
    report_transport_status(status);
    EXPECT_EQ(home.console.take_output(), printed) << status;
  }
}

}  // namespace
}  // namespace korvan
