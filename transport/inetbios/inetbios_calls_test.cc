// The calling layer against a scripted interface bound to the vectors: the
// bytes of every request at their offsets, the module search, and the
// status reports.
#include "transport/inetbios/inetbios_calls.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/test_support.h"
#include "platform/dos/interrupts.h"
#include "transport/inetbios/scripted_interface.h"

namespace korvan {
namespace {

using testing::Bytes;
using testing::ScriptedInterface;

// Checks the calling layer from both ends: what each call returns, and which bytes reached the
// interface. The scripted interface sits on real vectors, records each request block and lets a
// test's `answer` write the outputs. One fixture binds a full chain and runs ib_locate() before
// each test, since the calls depend on the vector it stores; the other leaves the binding to its
// tests. The vectors point into memory of the fixture, so they are reset in TearDown, before that
// memory goes.
class InetCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("INETVECT", "60", 1);
    // Vector 0x60: NAME, then INET; the connection service on 0x61.
    const dos::FarPtr inet = scripted.header(1, inetbios::kInetModule);
    dos::set_vector(0x60, scripted.header(0, inetbios::kNameModule, inet));
    dos::set_vector(0x61, scripted.service());
    ASSERT_FALSE(ib_locate().is_null());
  }
  void TearDown() override {
    unsetenv("INETVECT");
    dos::testing::reset_vectors();
  }
  // The last request's bytes, with the named spans cleared, must be all zero.
  void expect_zero_except(std::initializer_list<std::pair<size_t, size_t>> spans) {
    // Works on a copy, so the recorded request stays intact for later checks. Each span is an
    // offset and a length; what remains shows up a field written at the wrong place or left over
    // from an earlier request.
    Bytes b = scripted.requests.back();
    for (auto [at, n] : spans) std::memset(b.data() + at, 0, n);
    for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << "offset " << i;
  }

  testing::TempHome home;
  ScriptedInterface scripted;
};

TEST_F(InetCallsTest, EachCommandPutsItsInputsAtTheirOffsets) {
  // All three outputs are written for each command, with different values, so a call that read the
  // wrong field would be caught: open must give 0x0102, call 0x0304 and send 0x0506.
  scripted.answer = [](uint8_t* b) {
    inetbios::put16(b + 28, 0x0102);  // handle
    inetbios::put16(b + 30, 0x0304);  // connection id
    inetbios::put16(b + 36, 0x0506);  // count or word
  };
  uint16_t out = 0;
  EXPECT_EQ(ib_open(5, 0x1234, &out), 0);
  EXPECT_EQ(out, 0x0102);
  // Taken as a copy, because further requests are appended to the vector and may move its
  // elements.
  const Bytes open = scripted.requests.back();
  EXPECT_EQ(open[16], 1);
  EXPECT_EQ(open[24], 5);
  EXPECT_EQ(open[46], 0x12);  // network byte order
  EXPECT_EQ(open[47], 0x34);
  expect_zero_except({{16, 1}, {24, 1}, {46, 2}});
  ib_open(8, 0x1234, &out);
  EXPECT_EQ(scripted.requests.back()[46], 0x34);  // type 8: as given
  EXPECT_EQ(scripted.requests.back()[47], 0x12);

  EXPECT_EQ(ib_close(0xA1B2), 0);
  EXPECT_EQ(scripted.requests.back()[16], 2);
  EXPECT_EQ(inetbios::get16(scripted.requests.back().data() + 28), 0xA1B2);
  expect_zero_except({{16, 1}, {28, 2}});

  InetAddressRecord remote;
  remote.kind = 8;
  // 110 is 0x006E; swapped to 0x6E00 it lies in memory as 00 6E.
  remote.port = swap_bytes16(110);
  const uint8_t address[4] = {192, 168, 1, 10};
  std::memcpy(remote.address, address, 4);
  EXPECT_EQ(ib_call(7, remote, &out), 0);
  EXPECT_EQ(out, 0x0304);
  const Bytes call = scripted.requests.back();
  EXPECT_EQ(call[16], 3);
  // The remote record starts at offset 60: kind 08 00, port 00 6E, then the octets C0 A8 01 0A for
  // 192.168.1.10. The length is given because the text contains NUL bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.data() + 60), 8),
            std::string("\x08\x00\x00\x6E\xC0\xA8\x01\x0A", 8));
  expect_zero_except({{16, 1}, {28, 2}, {60, 8}});

  EXPECT_EQ(ib_hangup(7, 9), 0);
  EXPECT_EQ(scripted.requests.back()[16], 5);
  EXPECT_EQ(scripted.requests.back()[30], 9);
  expect_zero_except({{16, 1}, {28, 2}, {30, 2}});

  uint8_t data[3] = {'A', '\r', '\n'};
  EXPECT_EQ(ib_send(7, 9, data, 3, &out), 0);
  EXPECT_EQ(out, 0x0506);
  const Bytes send = scripted.requests.back();
  EXPECT_EQ(send[16], 6);
  EXPECT_EQ(inetbios::get16(send.data() + 36), 3);
  EXPECT_EQ(dos::far_span(dos::decode_far(send.data() + 32), 3), nullptr);  // unmapped after
  // Besides the handle and the connection, a send fills the far pointer at 32 and the length at
  // 36.
  expect_zero_except({{16, 1}, {28, 2}, {30, 2}, {32, 4}, {36, 2}});

  uint8_t room[100];
  scripted.answer = [](uint8_t* b) {
    // Command 9 has no buffer, so it must leave before the far pointer is followed.
    if (b[16] == 9) {
      inetbios::put16(b + 36, 3);  // the bytes waiting
      return;
    }
    // Offset 36 holds the room at this point; the count overwrites it only after the buffer has
    // been found and filled.
    uint8_t* buffer = dos::far_span(dos::decode_far(b + 32), inetbios::get16(b + 36));
    ASSERT_NE(buffer, nullptr);
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the reply is bytes, not a C string
    std::memcpy(buffer, "+OK", 3);
    inetbios::put16(b + 36, 3);
  };
  EXPECT_EQ(ib_recv(7, 9, room, sizeof room, &out), 0);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(room), 3), "+OK");
  EXPECT_EQ(scripted.requests.back()[16], 8);
  // The request was recorded before the answer ran, so this is still the room of 100, not the
  // count of 3.
  EXPECT_EQ(inetbios::get16(scripted.requests.back().data() + 36), 100);

  EXPECT_EQ(ib_command9(7, 9, &out), 0);
  EXPECT_EQ(scripted.requests.back()[16], 9);
  EXPECT_EQ(out, 3);
  // The word comes back in the length field, but the request leaves that field zero.
  expect_zero_except({{16, 1}, {28, 2}, {30, 2}});
}

TEST_F(InetCallsTest, StatusesAreSignExtendedAndReportedByText) {
  struct Case {
    uint8_t status;
    int16_t returned;
    const char* report;
  };
  // The status is a single signed byte: 0xC8 is 200, which becomes 200 - 256 = -56. Neither that
  // nor 99 has a text of its own.
  const Case cases[] = {
      {61, 61, "ib_call: Connection refused\n"},
      {54, 54, "ib_call: Connection reset\n"},
      {0, 0, "ib_call: No error\n"},
      {99, 99, "ib_call: unknown error\n"},
      {0xC8, -56, "ib_call: unknown error\n"},
  };
  for (const Case& c : cases) {
    scripted.answer = [&](uint8_t* b) { b[17] = c.status; };
    uint16_t connection;
    const int16_t status = ib_call(1, InetAddressRecord{}, &connection);
    EXPECT_EQ(status, c.returned);
    ib_report_error("ib_call", status);
    // Taking the errors also empties them, so each case sees just its own line.
    EXPECT_EQ(home.console.take_errors(), c.report);
  }
}

TEST_F(InetCallsTest, TheNameServiceGetsTheNameAndFunctionOne) {
  // The interrupt goes to the address in the vector, which is that of the NAME header, so the
  // handler is bound there.
  dos::bind_handler(dos::get_vector(0x60), [](dos::Registers& r) {
    uint8_t* request = dos::far_span(dos::FarPtr{r.bx, r.es}, 8);
    ASSERT_NE(request, nullptr);
    // The far pointer to the name lies at offset 4 of the request, and the address found goes into
    // the first four bytes. Eight bytes are just enough for "mail.jp" and its NUL.
    const char* name =
        reinterpret_cast<const char*>(dos::far_span(dos::decode_far(request + 4), 8));
    if (r.ah() == 1 && name != nullptr && std::string(name) == "mail.jp") {
      const uint8_t address[4] = {10, 0, 0, 7};
      std::memcpy(request, address, 4);
      r.ax = 0;
    } else {
      r.ax = 1;
    }
  });
  const uint32_t address = ib_resolve_name("mail.jp");
  EXPECT_EQ(address, 10u | 7u << 24);  // first octet in the lowest byte
  // AX is 1 for this name, which ib_resolve_name() turns into 0.
  EXPECT_EQ(ib_resolve_name("other.jp"), 0u);
}

// Has no SetUp that binds vectors: each test lays out its own chain before it searches.
class LocateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("INETVECT");
    dos::testing::reset_vectors();
  }
  ScriptedInterface scripted;
};

TEST_F(LocateTest, FollowsTheChainAndRefusesBrokenOnes) {
  // Built from the end, because a header needs the address of the next one; without a next header
  // the chain ends.
  const dos::FarPtr inet = scripted.header(1, inetbios::kInetModule);
  const dos::FarPtr name_then_inet = scripted.header(0, inetbios::kNameModule, inet);
  const dos::FarPtr name_only = scripted.header(2, inetbios::kNameModule);
  uint8_t broken_bytes[32];
  dos::FarRegion broken_region(broken_bytes, sizeof broken_bytes);
  // Its next pointer leads to a good INET header, so the search would succeed if the signature
  // were not checked.
  inetbios::write_module_header(broken_bytes, inet, inetbios::kNameModule);
  broken_bytes[10] = 'X';  // "XSC!"

  dos::set_vector(0x7E, name_then_inet);
  EXPECT_EQ(ib_locate(), inet);
  EXPECT_EQ(ib_name_module(), name_then_inet);

  dos::set_vector(0x7E, name_only);
  EXPECT_TRUE(ib_locate().is_null());
  // A chain that ends properly keeps its NAME module even though no INET module was found.
  EXPECT_EQ(ib_name_module(), name_only);

  dos::set_vector(0x7E, broken_region.at());
  EXPECT_TRUE(ib_locate().is_null());
  EXPECT_TRUE(ib_name_module().is_null());

  dos::set_vector(0x7E, inet);
  EXPECT_EQ(ib_locate(), inet);
  EXPECT_TRUE(ib_name_module().is_null());  // forgotten from the last search

  // A cycle: a NAME header pointing at itself ends the search, not the run.
  scripted.header(3, inetbios::kNameModule, scripted.region.at(96));
  // Offset 96 is slot 3 of 32 bytes each, so the header names itself as the next. Each step finds
  // a valid header, and only kMaxModuleHeaders ends the walk.
  dos::set_vector(0x7E, scripted.region.at(96));
  EXPECT_TRUE(ib_locate().is_null());

  // A header pointer outside memory.
  dos::set_vector(0x7E, dos::FarPtr{0x10, 0xEEEE});
  EXPECT_TRUE(ib_locate().is_null());
}

TEST_F(LocateTest, InetvectNamesTheVectorInHexadecimal) {
  const dos::FarPtr inet = scripted.header(1, inetbios::kInetModule);
  dos::set_vector(0x60, inet);
  dos::set_vector(0x7E, inet);
  dos::set_vector(0xFE, inet);
  struct Case {
    const char* value;
    bool found;
    uint8_t vector;
  };
  // The whole text must be hexadecimal digits, so a prefix or a trailing blank is refused. FF is
  // refused too: it would leave no next vector for the connection service. 61 is a good number,
  // but no module chain is bound there.
  const Case cases[] = {
      {"60", true, 0x60}, {nullptr, true, 0x7E}, {"", true, 0x7E},   {"fe", true, 0xFE},
      {"FF", false, 0},   {"zz", false, 0},      {"0x60", false, 0}, {"60 ", false, 0},
      {"100", false, 0},  {"-1", false, 0},      {"61", false, 0},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("INETVECT");
    } else {
      setenv("INETVECT", c.value, 1);
    }
    const dos::FarPtr found = ib_locate();
    EXPECT_EQ(!found.is_null(), c.found) << (c.value ? c.value : "unset");
    // The vector is compared only after a success, since a refused value leaves the earlier one
    // stored.
    if (c.found) {
      EXPECT_EQ(ib_vector(), c.vector) << (c.value ? c.value : "unset");
    }
  }
}

TEST_F(LocateTest, TheConnectionServiceIsOnTheNextVector) {
  setenv("INETVECT", "60", 1);
  dos::set_vector(0x60, scripted.header(1, inetbios::kInetModule));
  dos::set_vector(0x61, scripted.service());
  ASSERT_FALSE(ib_locate().is_null());
  uint16_t handle;
  ib_open(5, 0, &handle);
  // One recorded request shows that the open went to 0x61; 0x60 holds just the module header.
  EXPECT_EQ(scripted.requests.size(), 1u);
}

}  // namespace
}  // namespace korvan
