// The scripted fake keeps the client to the script and reports where it
// does not.
#include "transport/fake/fake_transport.h"

#include <gtest/gtest.h>

#include "client/test_support.h"
#include "transport/transport.h"

namespace korvan {
namespace {

// Drives the transport functions against a scripted server and checks both what the client gets
// back and what the fake noted about it. Each test queues the server's steps, opens the transport,
// then reads and sends; the mismatches, the sent text and the state of the script are compared
// afterwards. The script is shared state outside the fixture, so it is reset before and after each
// test. A step left over would otherwise be played to the next one.
class FakeTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_transport::reset(); }
  void TearDown() override { fake_transport::reset(); }

  // A failed read becomes the text "<failed>", so tests compare success and failure in the same
  // way. The buffer is turned into a string only when the count is positive.
  std::string line() {
    char buffer[kTransportLineBuffer];
    return transport_read_line(buffer) > 0 ? std::string(buffer) : "<failed>";
  }

  testing::TempHome home;
};

TEST_F(FakeTransportTest, PlaysADialogueAndRecordsWhatWasSent) {
  fake_transport::server_sends("+OK ready\r\n");
  // The reply is queued with a bare LF, yet the client reads "+OK\r\n" below.
  fake_transport::server_replies("USER taro\r\n", "+OK\n");
  fake_transport::server_replies("QUIT\r\n", "+OK bye\r\n");
  fake_transport::server_drops();

  ASSERT_EQ(transport_open("pop.example.jp", 0, 110), 1);
  EXPECT_EQ(line(), "+OK ready\r\n");
  EXPECT_EQ(transport_send_text("USER "), 5);  // a command may come in parts
  // Five characters count as 6, because the LF goes out as CR LF.
  EXPECT_EQ(transport_send_text("taro\n"), 6);
  EXPECT_EQ(line(), "+OK\r\n");
  EXPECT_EQ(transport_send_text("QUIT\n"), 6);
  EXPECT_EQ(line(), "+OK bye\r\n");
  EXPECT_EQ(line(), "<failed>");
  EXPECT_EQ(transport_close(), 1);

  EXPECT_TRUE(fake_transport::mismatches().empty());
  EXPECT_TRUE(fake_transport::finished());
  // The two sends that made up USER are recorded as one line.
  EXPECT_EQ(fake_transport::sent_lines(), (std::vector<std::string>{"USER taro\r\n", "QUIT\r\n"}));
  ASSERT_EQ(fake_transport::opens().size(), 1u);
  EXPECT_EQ(fake_transport::opens()[0].host, "pop.example.jp");
  EXPECT_EQ(fake_transport::opens()[0].port, 110);
  EXPECT_EQ(fake_transport::closes(), 1);
  EXPECT_EQ(home.console.take_output(), "Host closed connection.\r\n");
}

TEST_F(FakeTransportTest, ReportsDeparturesFromTheScript) {
  fake_transport::server_sends("+OK\r\n");
  fake_transport::server_replies("DELE 1\r\n", "+OK\r\n");
  ASSERT_EQ(transport_open("h", 0, 110), 1);
  EXPECT_EQ(line(), "+OK\r\n");
  EXPECT_EQ(line(), "<failed>");  // reads while the server waits for DELE
  // A wrong command is still reported as sent in full, 6 characters plus CR LF; the departure
  // shows in mismatches(), not in the count.
  EXPECT_EQ(transport_send_text("DELE 2\n"), 8);
  ASSERT_EQ(fake_transport::mismatches().size(), 2u);
  EXPECT_NE(fake_transport::mismatches()[0].find("waits for \"DELE 1\\r\\n\""), std::string::npos);
  EXPECT_NE(fake_transport::mismatches()[1].find("client sent \"DELE 2\\r\\n\""),
            std::string::npos);
  EXPECT_FALSE(fake_transport::finished());  // the reply to DELE was never read
}

TEST_F(FakeTransportTest, ADropFailsSendsAndTheNextConnectionGoesOn) {
  fake_transport::server_sends("+OK one\r\n");
  fake_transport::server_drops();
  fake_transport::server_sends("+OK two\r\n");
  ASSERT_EQ(transport_open("h", 0, 110), 1);
  EXPECT_EQ(line(), "+OK one\r\n");
  // The drop is the next step, so the send gives 0 and nothing is recorded as sent.
  EXPECT_EQ(transport_send_text("STAT\n"), 0);
  EXPECT_EQ(fake_transport::sent(), "");
  transport_close();
  // The steps form one sequence across connections: the second open goes on after the drop.
  ASSERT_EQ(transport_open("h", 0, 25), 1);
  EXPECT_EQ(line(), "+OK two\r\n");
  EXPECT_TRUE(fake_transport::mismatches().empty());

  fake_transport::set_open_result(0);
  home.console.take_output();
  EXPECT_EQ(transport_open("h", 0, 110), 0);
  EXPECT_EQ(home.console.take_output(), "Time out occurred.\r\n");
}

TEST_F(FakeTransportTest, APeerThatIgnoresTheClientOnlyRecordsIt) {
  fake_transport::ignore_what_the_client_sends();
  fake_transport::server_sends("220 hi\r\n");
  ASSERT_EQ(transport_open("h", 0, 25), 1);
  // The greeting is still unread here, which a kept script would report as a mismatch.
  EXPECT_EQ(transport_send_text("HELO x\n"), 8);
  EXPECT_EQ(line(), "220 hi\r\n");
  EXPECT_EQ(transport_send_text("NOOP\n"), 6);
  EXPECT_EQ(line(), "<failed>");  // nothing more to read
  EXPECT_TRUE(fake_transport::mismatches().empty());
  fake_transport::server_drops();
  EXPECT_EQ(transport_send_text("QUIT\n"), 0);  // a drop still ends the connection
  EXPECT_EQ(fake_transport::sent(), "HELO x\r\nNOOP\r\n");

  fake_transport::reset();  // the next script is kept to again
  fake_transport::server_sends("220 hi\r\n");
  ASSERT_EQ(transport_open("h", 0, 25), 1);
  // The same early HELO as above now counts as a departure, since reset() also ends the ignoring.
  EXPECT_EQ(transport_send_text("HELO x\n"), 8);
  EXPECT_EQ(fake_transport::mismatches().size(), 1u);
}

}  // namespace
}  // namespace korvan
