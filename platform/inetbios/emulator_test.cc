// The emulated interface through its vectors, with raw request blocks.
#include "platform/inetbios/emulator.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/console/console.h"
#include "platform/dos/interrupts.h"
#include "platform/inetbios/inet_records.h"
#include "platform/net/socket_calls.h"
#include "platform/wattcp/loopback_peer.h"

namespace inetbios {
namespace {

using wattcp::testing::LoopbackListener;

// Runs each test against an interface on vectors 0x60 (names) and 0x61 (connections). The helpers
// build on one another: open_stream, call and transfer fill in a block, and request passes it
// through the interrupt as raw bytes, so encoding, far addressing and dispatch are exercised
// together with the command.
class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::testing::set_net_wait(1);
    // If this fails the test body is skipped but TearDown still runs, which is harmless because
    // remove_interface does nothing when none is installed.
    ASSERT_TRUE(install_interface(0x60));
  }
  void TearDown() override {
    remove_interface();
    net::testing::set_net_wait(0);
  }

  // The block is copied in and a new one is decoded from the bytes afterwards, so a caller sees
  // only what the handler wrote back. The region makes the local array reachable through ES:BX and
  // has to live until the interrupt returns.
  InetRequestBlock request(InetRequestBlock b) {
    uint8_t bytes[InetRequestBlock::kSize];
    b.encode(bytes);
    dos::FarRegion region(bytes, sizeof bytes);
    dos::Registers r;
    r.es = region.at().segment;
    r.bx = region.at().offset;
    dos::software_interrupt(0x61, r);
    return InetRequestBlock::decode(bytes);
  }
  uint16_t open_stream() {
    InetRequestBlock b;
    b.command = kCommandOpen;
    b.endpoint_type = kEndpointStream;
    b = request(b);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(b.status, 0);
    return b.handle;
  }
  int8_t call(uint16_t handle, uint16_t port, uint16_t* connection) {
    InetRequestBlock b;
    b.command = kCommandCall;
    b.handle = handle;
    b.remote.kind = kAddressKindIpv4;
    // The block carries the port in network order; the handler swaps it back before connecting.
    b.remote.port = uint16_t(port << 8 | port >> 8);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(b.remote.address, loopback, 4);
    b = request(b);
    *connection = b.connection;
    return b.status;
  }
  InetRequestBlock transfer(uint8_t command, uint16_t handle, uint16_t connection, uint8_t* data,
                            uint16_t length) {
    // The region lies over the caller's own array, so received bytes appear in `data` directly. It
    // must outlive the request, which uses its far address.
    dos::FarRegion region(data, length);
    InetRequestBlock b;
    b.command = command;
    b.handle = handle;
    b.connection = connection;
    b.buffer = region.at();
    b.length = length;
    return request(b);
  }
};

TEST_F(EmulatorTest, TheVectorsPointAtTheNameAndInetHeaders) {
  uint8_t header[kHeaderSize];
  ASSERT_TRUE(dos::far_read(dos::get_vector(0x60), header, sizeof header));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 10), 8), "ASC!NAME");
  // The chain runs from the name header to the connection header, whose own link is null.
  const dos::FarPtr next = dos::decode_far(header + kHeaderNext);
  EXPECT_EQ(next, dos::get_vector(0x61));
  ASSERT_TRUE(dos::far_read(next, header, sizeof header));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 10), 8), "ASC!INET");
  EXPECT_TRUE(dos::decode_far(header + kHeaderNext).is_null());
  EXPECT_FALSE(install_interface(0xFF));
  EXPECT_TRUE(dos::get_vector(0x60).is_null());  // the earlier one was removed
}

TEST_F(EmulatorTest, TheNameServiceAnswersFunctionOneOnly) {
  // A numeric address keeps the test independent of a name server. sizeof includes the terminating
  // zero, which the handler needs to find inside the region.
  char name[] = "127.0.0.5";
  dos::FarRegion name_region(name, sizeof name);
  uint8_t bytes[InetNameRequest::kSize];
  InetNameRequest q;
  q.name = name_region.at();
  q.encode(bytes);
  dos::FarRegion region(bytes, sizeof bytes);
  dos::Registers r;
  r.es = region.at().segment;
  r.set_ah(kNameLookup);
  dos::software_interrupt(0x60, r);
  EXPECT_EQ(r.ax, 0);
  // The length of 4 is given because the address 7F 00 00 05 contains zeros, at which a plain C
  // string would end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), std::string("\x7F\0\0\x05", 4));
  r.set_ah(2);
  dos::software_interrupt(0x60, r);
  EXPECT_EQ(r.ax, 0xFFFF);
  // A name without its terminating zero inside its region: not looked up.
  char unterminated[3] = {'a', 'b', 'c'};
  dos::FarRegion bad(unterminated, sizeof unterminated);
  q.name = bad.at();
  q.encode(bytes);
  // AX still holds FFFF from the refused function, so the function number has to be set again. The
  // search for the zero then fails at the fourth byte, beyond the three-byte region, and AX
  // becomes 1.
  r.set_ah(kNameLookup);
  dos::software_interrupt(0x60, r);
  EXPECT_EQ(r.ax, 1);
}

TEST_F(EmulatorTest, RefusesWhatItDoesNotOffer) {
  InetRequestBlock b;
  // The command switch has no case for 4, so it falls to the default status.
  b.command = 4;
  EXPECT_EQ(request(b).status, kStatusInvalid);
  b.command = kCommandOpen;
  b.endpoint_type = 6;
  EXPECT_EQ(request(b).status, kStatusNotSupported);
  b.command = kCommandClose;
  // Above the eight handles of the table, so it is refused before any slot is looked at.
  b.handle = 77;
  EXPECT_EQ(request(b).status, kStatusInvalid);

  const uint16_t handle = open_stream();
  b = InetRequestBlock{};
  b.command = kCommandCall;
  b.handle = handle;
  // The address kind is checked before connecting, so the endpoint stays open but not connected
  // for the next check.
  b.remote.kind = 2;
  EXPECT_EQ(request(b).status, kStatusInvalid);
  uint8_t data[4];
  // The connection id matches the handle here; the missing call alone causes the refusal.
  EXPECT_EQ(transfer(kCommandReceive, handle, handle, data, 4).status, kStatusInvalid);  // no call

  // Seven more with the one opened above fill all eight slots. The refused open of type 6 took
  // none, so the next open is the first to find the table full.
  for (int i = 1; i < 8; ++i) open_stream();
  b = InetRequestBlock{};
  b.command = kCommandOpen;
  b.endpoint_type = kEndpointStream;
  EXPECT_EQ(request(b).status, kStatusTooMany);
}

TEST_F(EmulatorTest, ACallCarriesDataAndEndsWithACountOfZero) {
  LoopbackListener peer;
  std::string got;
  // The peer greets first and then takes exactly the six bytes of "QUIT" with its line end.
  peer.serve_next([&](int& fd) {
    wattcp::testing::write_all(fd, "+OK hi\r\n");
    got = wattcp::testing::read_count(fd, 6);
  });
  uint16_t connection = 0;
  const uint16_t handle = open_stream();
  ASSERT_EQ(call(handle, peer.port(), &connection), 0);
  uint8_t room[64];
  InetRequestBlock b = transfer(kCommandReceive, handle, connection, room, sizeof room);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(room), b.length), "+OK hi\r\n");
  uint8_t quit[] = {'Q', 'U', 'I', 'T', '\r', '\n'};
  b = transfer(kCommandSend, handle, connection, quit, sizeof quit);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.length, 6);
  // `got` is filled in by the peer's function, so it is read only after the join.
  peer.join();
  EXPECT_EQ(got, "QUIT\r\n");
  b = transfer(kCommandReceive, handle, connection, room, sizeof room);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.length, 0);  // the peer closed in order
}

TEST_F(EmulatorTest, CommandNineCountsTheBytesWaiting) {
  LoopbackListener peer;
  // The peer keeps the connection open after its five bytes, so the count is taken on a live
  // stream.
  peer.serve_next([](int& fd) {
    wattcp::testing::write_all(fd, "12345");
    wattcp::testing::read_until_closed(fd);
  });
  uint16_t connection = 0;
  const uint16_t handle = open_stream();
  ASSERT_EQ(call(handle, peer.port(), &connection), 0);
  InetRequestBlock b;
  b.command = kCommandBytesWaiting;
  b.handle = handle;
  b.connection = connection;
  // The bytes may arrive late or in pieces, so the count is polled, with a pause of a millisecond
  // and at most 2000 tries. Counting does not consume them, and the returned block keeps its
  // command, handle and connection, so it can be sent again as it is.
  for (int i = 0; i < 2000 && b.length < 5; ++i) {
    b = request(b);
    if (b.length < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.length, 5);
  // Hanging up ends the stream but keeps the handle, so the close after it still succeeds.
  b.command = kCommandHangup;
  EXPECT_EQ(request(b).status, 0);
  b.command = kCommandClose;
  EXPECT_EQ(request(b).status, 0);
}

TEST(LoadResidentInterfaceTest, TheSettingNamesTheVectorOrNothing) {
  console::FakeConsole fake;
  console::set_backend(&fake);
  EXPECT_TRUE(load_resident_interface(nullptr));
  EXPECT_FALSE(dos::get_vector(0x7E).is_null());
  EXPECT_FALSE(dos::get_vector(0x7F).is_null());
  EXPECT_TRUE(load_resident_interface("60"));
  EXPECT_TRUE(dos::get_vector(0x7E).is_null());  // moved, not doubled
  EXPECT_FALSE(dos::get_vector(0x61).is_null());
  // Neither of the next two settings would remove an installation, so the vectors must be cleared
  // first for the null checks below to mean anything.
  remove_interface();
  EXPECT_FALSE(load_resident_interface("none"));
  EXPECT_FALSE(load_resident_interface("FF"));
  EXPECT_TRUE(dos::get_vector(0x60).is_null());
  EXPECT_TRUE(dos::get_vector(0xFF).is_null());
  EXPECT_EQ(fake.take_errors(),
            "KORVAN_INETBIOS_VECTOR=FF: not a vector 00-FE; InetBIOS is not loaded\n");
  // The fake console is a local object, so it must not stay registered after the test.
  console::set_backend(nullptr);
}

TEST(StatusOfErrnoTest, SystemErrorsBecomeTheInterfacesCodes) {
  // The expected codes are written as numbers, so a changed constant shows up as a failure. EIO,
  // ENOENT and EACCES have no case of their own and take the default, 5.
  const std::pair<int, int> cases[] = {
      {ECONNREFUSED, 61}, {ECONNRESET, 54},   {ETIMEDOUT, 60}, {EPIPE, 58},        {EADDRINUSE, 48},
      {ENETUNREACH, 51},  {EHOSTUNREACH, 51}, {ENETDOWN, 50},  {EMFILE, 24},       {EINVAL, 22},
      {ENOMEM, 12},       {EAFNOSUPPORT, 45}, {EMSGSIZE, 40},  {ECONNABORTED, 53}, {EIO, 5},
      {ENOENT, 5},        {EACCES, 5},
  };
  for (auto [error, status] : cases) EXPECT_EQ(status_of_errno(error), status) << error;
}

TEST(ParseVectorTest, WholeHexadecimalUpToFE) {
  EXPECT_EQ(parse_vector(""), kDefaultVector);
  EXPECT_EQ(parse_vector("60"), 0x60);
  EXPECT_EQ(parse_vector("7e"), 0x7E);
  EXPECT_EQ(parse_vector("0FE"), 0xFE);
  // "FF" and "100" are valid hexadecimal but too large; "0x60" and "60h" stop at the letter after
  // the digits; the blank and the signs are not accepted as a start.
  for (const char* bad : {"FF", "100", "zz", "0x60", " 60", "60h", "-1", "+5"}) {
    EXPECT_FALSE(parse_vector(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace inetbios
