// The InetBIOS interface's records, byte for byte as they pass between a
// program and the resident interface: the 76-byte request block of the
// connection service, the 16-byte address record of a call, the 8-byte
// request of the name service, and the module header that the interface's
// interrupt vector points at. Multi-byte fields are little-endian; fields
// said to be in network byte order hold values their caller has swapped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/interrupts.h"

namespace inetbios {

// Status codes of the connection service (0 = success).
enum InetStatus : int8_t {
  kStatusOk = 0,
  kStatusIoError = 5,
  kStatusNoMemory = 12,
  kStatusNoSuchAdapter = 19,
  kStatusInvalid = 22,
  kStatusTooMany = 24,
  kStatusTooLarge = 40,
  kStatusNotSupported = 45,
  kStatusAddressInUse = 48,
  kStatusNetworkDown = 50,
  kStatusUnreachable = 51,
  kStatusAborted = 53,
  kStatusReset = 54,
  kStatusShutdown = 58,
  kStatusTimeout = 60,
  kStatusRefused = 61,
};

// Commands of the connection service.
inline constexpr uint8_t kCommandOpen = 1;
inline constexpr uint8_t kCommandClose = 2;
inline constexpr uint8_t kCommandCall = 3;
inline constexpr uint8_t kCommandHangup = 5;
inline constexpr uint8_t kCommandSend = 6;
inline constexpr uint8_t kCommandReceive = 8;
inline constexpr uint8_t kCommandBytesWaiting = 9;

// Endpoint type 5: a TCP stream. Address kind 8: IPv4.
inline constexpr uint8_t kEndpointStream = 5;
inline constexpr uint8_t kEndpointUnswappedPort = 8;
inline constexpr uint16_t kAddressKindIpv4 = 8;

// Name-service function 1: look a host name up.
inline constexpr uint8_t kNameLookup = 1;

struct InetAddressRecord {
  static constexpr size_t kSize = 16;
  static constexpr size_t kKind = 0, kPort = 2, kAddress = 4;
  uint16_t kind = 0;
  uint16_t port = 0;  // network byte order
  uint8_t address[4] = {};
  void encode(uint8_t* out) const;
  static InetAddressRecord decode(const uint8_t* in);
};

struct InetRequestBlock {
  static constexpr size_t kSize = 76;
  static constexpr size_t kCommand = 16, kStatus = 17, kEndpointType = 24, kHandle = 28,
                          kConnection = 30, kBuffer = 32, kLength = 36, kLocalPort = 46,
                          kRemote = 60;
  static_assert(kRemote + InetAddressRecord::kSize == kSize);
  uint8_t command = 0;
  int8_t status = 0;
  uint8_t endpoint_type = 0;
  uint16_t handle = 0;
  uint16_t connection = 0;
  dos::FarPtr buffer;
  uint16_t length = 0;
  uint16_t local_port = 0;
  InetAddressRecord remote;
  // Writes all 76 bytes: the fields at their offsets, zero elsewhere.
  void encode(uint8_t* out) const;
  static InetRequestBlock decode(const uint8_t* in);
};

struct InetNameRequest {
  static constexpr size_t kSize = 8;
  static constexpr size_t kAddress = 0, kName = 4;
  uint8_t address[4] = {};  // first octet first
  dos::FarPtr name;
  void encode(uint8_t* out) const;
  static InetNameRequest decode(const uint8_t* in);
};

// A module header: the next header (0:0 ends the chain), the signature
// "ASC!" and the module's name, "INET" or "NAME".
inline constexpr size_t kHeaderNext = 6;
inline constexpr size_t kHeaderSignature = 10;
inline constexpr size_t kHeaderName = 14;
inline constexpr size_t kHeaderSize = 18;
inline constexpr char kSignature[4] = {'A', 'S', 'C', '!'};
inline constexpr char kInetModule[4] = {'I', 'N', 'E', 'T'};
inline constexpr char kNameModule[4] = {'N', 'A', 'M', 'E'};

// Writes a module header of `kHeaderSize` bytes at `at`.
void write_module_header(uint8_t* at, dos::FarPtr next, const char (&name)[4]);

// Little-endian 16-bit fields.
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace inetbios
