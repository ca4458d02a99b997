// The InetBIOS calling layer: finding the resident interface through its
// interrupt vector, and the requests of its name service (interrupt
// INETVECT) and connection service (INETVECT + 1). Every record is built
// afresh, all zero, for each request.
#pragma once

#include <cstdint>

#include "platform/dos/interrupts.h"
#include "platform/inetbios/inet_records.h"

namespace korvan {

using inetbios::InetAddressRecord;
using inetbios::InetNameRequest;
using inetbios::InetRequestBlock;

// The most module headers a search follows: a chain that loops or runs on
// counts as no interface at all.
inline constexpr int kMaxModuleHeaders = 32;

// Searches the module chain from the vector INETVECT names (hexadecimal
// 00..FE; unset or empty 7E). Returns the INET module header, 0:0 when
// INETVECT is not a vector number, no INET module was seen, a header lacks
// the signature "ASC!" or lies outside memory, or the chain is longer than
// kMaxModuleHeaders. Records whether a NAME module was seen.
dos::FarPtr ib_locate();
// Whether the last ib_locate saw a NAME module (0:0 when not).
dos::FarPtr ib_name_module();
// The vector of the name service chosen by the last ib_locate.
uint8_t ib_vector();

// Name-service function `function` with ES:BX at the request; the AX it
// returns (0 = success).
uint16_t ib_name_request(uint8_t function, InetNameRequest& request);
// The IPv4 address of `host` as 32 bits in memory order (first octet in
// the lowest byte), 0 when the name service fails.
uint32_t ib_resolve_name(const char* host);
// Connection service with ES:BX at the block; its outputs come back in it.
void ib_inet_request(InetRequestBlock& block);

// The commands; each returns the block's status byte, sign-extended.
int16_t ib_open(uint8_t endpoint_type, uint16_t local_port, uint16_t* handle);
int16_t ib_close(uint16_t handle);
int16_t ib_call(uint16_t handle, const InetAddressRecord& remote, uint16_t* connection);
int16_t ib_hangup(uint16_t handle, uint16_t connection);
int16_t ib_send(uint16_t handle, uint16_t connection, const uint8_t* buffer, uint16_t length,
                uint16_t* sent);
// A receive whose reported count exceeds `room` gives kStatusIoError and a
// count of 0.
int16_t ib_recv(uint16_t handle, uint16_t connection, uint8_t* buffer, uint16_t room,
                uint16_t* received);
int16_t ib_command9(uint16_t handle, uint16_t connection, uint16_t* word);

// "operation: text" and LF on standard error; the text of the status, or
// "unknown error".
void ib_report_error(const char* operation, int16_t status);

// The two bytes exchanged: host to network byte order.
inline uint16_t swap_bytes16(uint16_t value) { return uint16_t(value << 8 | value >> 8); }

}  // namespace korvan
