// The interface's records: hand-made bytes decoded, and round trips.
#include "platform/inetbios/inet_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace inetbios {
namespace {

// Uses literal offsets instead of the record's constants, so a constant changed by mistake makes
// the test fail.
TEST(InetRecordsTest, ARequestBlockDecodesFromItsOffsets) {
  uint8_t bytes[InetRequestBlock::kSize] = {};
  bytes[16] = 8;                                                           // command
  bytes[17] = 0xC8;                                                        // status, signed
  bytes[24] = 5;                                                           // endpoint type
  bytes[28] = 0x34, bytes[29] = 0x12;                                      // handle
  bytes[30] = 0x02, bytes[31] = 0x01;                                      // connection
  bytes[32] = 0x10, bytes[33] = 0x00, bytes[34] = 0x00, bytes[35] = 0x20;  // 2000:0010
  bytes[36] = 0xDC, bytes[37] = 0x05;                                      // 1500
  // Stored high byte first, 110 (0x006E) is 00 6E; the little-endian read gives 0x6E00, still
  // swapped.
  bytes[46] = 0x00, bytes[47] = 0x6E;                                      // port 110 swapped
  bytes[60] = 8, bytes[62] = 0x00, bytes[63] = 0x19, bytes[64] = 127, bytes[67] = 1;
  const InetRequestBlock b = InetRequestBlock::decode(bytes);
  EXPECT_EQ(b.command, 8);
  EXPECT_EQ(b.status, -56);
  EXPECT_EQ(b.endpoint_type, 5);
  EXPECT_EQ(b.handle, 0x1234);
  EXPECT_EQ(b.connection, 0x0102);
  EXPECT_EQ(b.buffer, (dos::FarPtr{0x0010, 0x2000}));
  EXPECT_EQ(b.length, 1500);
  EXPECT_EQ(b.local_port, 0x6E00);
  EXPECT_EQ(b.remote.kind, 8);
  EXPECT_EQ(b.remote.port, 0x1900);
  EXPECT_EQ(b.remote.address[0], 127);
  EXPECT_EQ(b.remote.address[3], 1);

  uint8_t again[InetRequestBlock::kSize];
  std::memset(again, 0xAA, sizeof again);  // every byte is written
  b.encode(again);
  // The explicit sizes make the comparison cover zero bytes too, so a byte left at 0xAA anywhere
  // shows up.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again), sizeof again),
            std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
}

TEST(InetRecordsTest, TheNameRequestAndHeaderLieAsTheInterfaceReadsThem) {
  InetNameRequest r;
  r.address[0] = 10;
  r.name = dos::FarPtr{0x0004, 0x3000};
  uint8_t bytes[InetNameRequest::kSize];
  r.encode(bytes);
  // A far pointer lies offset first: 3000:0004 becomes 04 00 00 30. The length 8 keeps the literal
  // from ending at its first zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 8),
            std::string("\x0A\0\0\0\x04\0\0\x30", 8));
  EXPECT_EQ(InetNameRequest::decode(bytes).name, r.name);

  uint8_t header[kHeaderSize];
  write_module_header(header, dos::FarPtr{0x20, 0x1001}, kInetModule);
  // The literal is split before ASC! because A is a hex digit and would be taken into the \x10
  // escape.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), kHeaderSize),
            std::string("\0\0\0\0\0\0\x20\0\x01\x10"
                        "ASC!INET",
                        18));
}

}  // namespace
}  // namespace inetbios
