// The InetBIOS transport: the shared case table over the emulated
// interface, and the failure paths against a scripted one.
#include "transport/inetbios/inetbios_transport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "client/test_support.h"
#include "platform/dos/interrupts.h"
#include "platform/inetbios/emulator.h"
#include "transport/inetbios/inetbios_calls.h"
#include "transport/inetbios/scripted_interface.h"
#include "transport/transport.h"
#include "transport/transport_conformance.h"

namespace korvan {
namespace {

using testing::Report;
using testing::ScriptedInterface;
using testing::TransportConformance;

// Runs the shared transport cases over the emulated interface, then the InetBIOS transport's own
// paths over a scripted one. The scripted tests bind the vectors, let `answer` write handles,
// counts and statuses into the blocks, and compare return values, the order of commands and the
// console text. The transport keeps its connection in file-wide state, so a connection left open
// by one test has to be closed before the next.
INSTANTIATE_TEST_SUITE_P(
    InetBIOS, TransportConformance,
    ::testing::Values(testing::TransportBuild{
        "InetBIOS",
        [] {
          // With INETVECT unset the search uses the default vector, the one the emulator is
          // installed on.
          unsetenv("INETVECT");
          testing::set_up_resident_stack();
          inetbios::install_interface(inetbios::kDefaultVector);
        },
        [] {
          // Taken down in the reverse order of the set-up: the interface goes before the stack.
          inetbios::remove_interface();
          testing::tear_down_resident_stack();
        },
        Report{"", "ib_call: Connection refused\n"}, Report{},
        Report{"", "ib_recv: Connection reset\n"}, Report{"", "ib_send: Connection shutdown\n"},
        Report{"", "ib_call: Operation timeout\n"}, Report{"", "ib_recv: Operation timeout\n"}}));

// 192.168.1.10 as the settings store it: the first octet in the lowest byte.
constexpr uint32_t kStoredAddress = 192u | 168u << 8 | 1u << 16 | 10u << 24;

// Keeps the console and the scripted interface for tests that each choose which modules exist.
class InetBiosTransportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Comes first, because closing an open connection still sends a hang-up and a close through
    // the vectors that are reset below.
    transport_close();
    inetbios::remove_interface();
    unsetenv("INETVECT");
    dos::testing::reset_vectors();
  }
  // Taking the text empties both streams, so a report covers only what was printed since the last
  // one.
  Report report() { return Report{home.console.take_output(), home.console.take_errors()}; }
  // A scripted interface on 0x7E: an INET module only, unless `with_name`.
  void script(bool with_name) {
    const dos::FarPtr inet = scripted.header(1, inetbios::kInetModule);
    dos::set_vector(0x7E, with_name ? scripted.header(0, inetbios::kNameModule, inet) : inet);
    // The connection service is one above the default vector, 0x7E + 1.
    dos::set_vector(0x7F, scripted.service());
  }
  std::vector<int> commands() const {
    std::vector<int> out;
    // Byte 16 of a block is the command: 1 open, 2 close, 3 call, 5 hang-up, 6 send, 8 receive.
    for (const auto& r : scripted.requests) out.push_back(r[16]);
    return out;
  }

  testing::TempHome home;
  ScriptedInterface scripted;
};

TEST_F(InetBiosTransportTest, WithoutTheInterfaceEveryAttemptGivesMessage109) {
  // Tried twice, to show that a failed open leaves nothing behind that changes the next one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(transport_open("h", kStoredAddress, 110), 0);
    EXPECT_EQ(report(), (Report{"no network InetBIOS\r\n", ""}));
  }
  // Loaded on another vector than INETVECT names: still not found.
  inetbios::install_interface(0x60);
  EXPECT_EQ(transport_open("h", kStoredAddress, 110), 0);
  EXPECT_EQ(report(), (Report{"no network InetBIOS\r\n", ""}));
  // Not a hexadecimal number, so the search ends before a vector is read; the message is the same.
  setenv("INETVECT", "zz", 1);
  EXPECT_EQ(transport_open("h", kStoredAddress, 110), 0);
  EXPECT_EQ(report(), (Report{"no network InetBIOS\r\n", ""}));
}

TEST_F(InetBiosTransportTest, CallsTheStoredAddressAsItsBytesLie) {
  script(true);
  // Handle 3 and connection 4 differ, so the later requests show which of them was put where.
  scripted.answer = [](uint8_t* b) {
    if (b[16] == 1) inetbios::put16(b + 28, 3);
    if (b[16] == 3) inetbios::put16(b + 30, 4);
  };
  // The address is not 0, so the host name is never looked up, although a NAME module is there.
  ASSERT_EQ(transport_open("ignored", kStoredAddress, 110), 1);
  ASSERT_EQ(commands(), (std::vector<int>{1, 3}));
  EXPECT_EQ(scripted.requests[0][24], 5);  // a TCP stream, local port 0
  const uint8_t* call = scripted.requests[1].data();
  EXPECT_EQ(inetbios::get16(call + 28), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(call + 60), 16),
            std::string("\x08\x00\x00\x6E\xC0\xA8\x01\x0A\0\0\0\0\0\0\0\0", 16));
  transport_close();
  // The hang-up has to go out before the close, while the endpoint still exists.
  ASSERT_EQ(commands(), (std::vector<int>{1, 3, 5, 2}));
  EXPECT_EQ(inetbios::get16(scripted.requests[2].data() + 30), 4);
  EXPECT_EQ(inetbios::get16(scripted.requests[3].data() + 28), 3);
  EXPECT_EQ(report(), Report{});
}

TEST_F(InetBiosTransportTest, WithoutANameModuleNoNameIsResolved) {
  script(false);
  EXPECT_EQ(transport_open("pop.example.jp", 0, 110), 0);
  EXPECT_EQ(report(), (Report{"m152\r\n", ""}));
  // The open gives up at the name, before an endpoint is asked for.
  EXPECT_TRUE(scripted.requests.empty());
}

TEST_F(InetBiosTransportTest, OpenAndCallFailuresReportTheStatus) {
  script(true);
  // This status answers each command, but the open is the first one and ends the attempt.
  scripted.answer = [](uint8_t* b) { b[17] = 24; };
  EXPECT_EQ(transport_open("h", kStoredAddress, 110), 0);
  EXPECT_EQ(report(), (Report{"m110\r\n", "ib_open: Too many endpoints or connections\n"}));

  // Forgets the failed open, so that the command list below starts with the second attempt.
  scripted.requests.clear();
  scripted.answer = [](uint8_t* b) {
    if (b[16] == 1) inetbios::put16(b + 28, 6);
    if (b[16] == 3) b[17] = 61;
  };
  EXPECT_EQ(transport_open("h", kStoredAddress, 110), 0);
  EXPECT_EQ(report(), (Report{"", "ib_call: Connection refused\n"}));
  // The endpoint is closed again; closing the transport sends nothing more.
  ASSERT_EQ(commands(), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(inetbios::get16(scripted.requests[2].data() + 28), 6);
  transport_close();
  // Still three: the transport counts as connected only after a successful call, so this close
  // does nothing.
  EXPECT_EQ(commands().size(), 3u);
}

TEST_F(InetBiosTransportTest, AShortSendIsOfferedAgainUntilAllIsTaken) {
  script(true);
  std::string taken;
  scripted.answer = [&](uint8_t* b) {
    if (b[16] != 6) return;
    // At most 2 bytes are taken per request, so the 3 bytes of "A\r\n" need more than one.
    const uint16_t take = std::min<uint16_t>(inetbios::get16(b + 36), 2);
    // The text comes out whole only if each new offer starts after the bytes already taken;
    // offering the same start again would repeat them.
    taken.append(reinterpret_cast<const char*>(dos::far_span(dos::decode_far(b + 32), take)), take);
    inetbios::put16(b + 36, take);
  };
  ASSERT_EQ(transport_open("h", kStoredAddress, 110), 1);
  // The result is the total over all requests, not the count of the last one.
  EXPECT_EQ(transport_send_text("A\n"), 3);
  EXPECT_EQ(transport_send_text("HELO x\n"), 8);
  EXPECT_EQ(taken, "A\r\nHELO x\r\n");

  // An interface that takes nothing and says no error: a failure, not a hang.
  scripted.answer = [](uint8_t* b) {
    if (b[16] == 6) inetbios::put16(b + 36, 0);
  };
  // With status 0 and a count of 0 the loop would make no progress, so the send ends and returns
  // 0.
  EXPECT_EQ(transport_send_text("QUIT\n"), 0);
}

// Found by the fuzz target inetbios_transport: the count an interface
// reports for a receive was trusted past the receive buffer.
TEST_F(InetBiosTransportTest, AReceiveCountBeyondTheRoomIsAnErrorNeverARead) {
  script(true);
  scripted.answer = [](uint8_t* b) {
    if (b[16] != 8) return;
    const uint16_t room = inetbios::get16(b + 36);
    // Only the room itself is filled; the count written next claims one byte more.
    std::memset(dos::far_span(dos::decode_far(b + 32), room), 'x', room);
    inetbios::put16(b + 36, uint16_t(room + 1));
  };
  ASSERT_EQ(transport_open("h", kStoredAddress, 110), 1);
  // Drops whatever the open printed, so the report below is the receive's alone.
  report();
  // ib_recv() turns the good status with too large a count into kStatusIoError, so the transport
  // reports it and returns -1 before storing a byte count.
  EXPECT_EQ(transport_get_byte(), -1);
  EXPECT_EQ(report(), (Report{"", "ib_recv: I/O error\n"}));
}

}  // namespace
}  // namespace korvan
