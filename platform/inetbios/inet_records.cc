/*
 * Copies each record field by field to and from fixed byte offsets, so the padding of the structs
 * in memory does not matter. No call is given a buffer length: the caller must provide the
 * record's whole kSize, or kHeaderSize for a module header. Decoding accepts whatever values it
 * finds.
 */
#include "platform/inetbios/inet_records.h"

#include <cstring>

namespace inetbios {

void InetAddressRecord::encode(uint8_t* out) const {
  // Bytes 8 to 15 belong to no field and would otherwise keep the buffer's old contents.
  std::memset(out, 0, kSize);
  put16(out + kKind, kind);
  put16(out + kPort, port);
  std::memcpy(out + kAddress, address, 4);
}

InetAddressRecord InetAddressRecord::decode(const uint8_t* in) {
  InetAddressRecord r;
  r.kind = get16(in + kKind);
  r.port = get16(in + kPort);
  std::memcpy(r.address, in + kAddress, 4);
  return r;
}

void InetRequestBlock::encode(uint8_t* out) const {
  std::memset(out, 0, kSize);
  out[kCommand] = command;
  out[kStatus] = uint8_t(status);
  out[kEndpointType] = endpoint_type;
  put16(out + kHandle, handle);
  put16(out + kConnection, connection);
  dos::encode_far(buffer, out + kBuffer);
  put16(out + kLength, length);
  put16(out + kLocalPort, local_port);
  remote.encode(out + kRemote);
}

InetRequestBlock InetRequestBlock::decode(const uint8_t* in) {
  InetRequestBlock b;
  b.command = in[kCommand];
  // The cast restores the sign: byte 0xC8 becomes -56.
  b.status = int8_t(in[kStatus]);
  b.endpoint_type = in[kEndpointType];
  b.handle = get16(in + kHandle);
  b.connection = get16(in + kConnection);
  b.buffer = dos::decode_far(in + kBuffer);
  b.length = get16(in + kLength);
  b.local_port = get16(in + kLocalPort);
  b.remote = InetAddressRecord::decode(in + kRemote);
  return b;
}

void InetNameRequest::encode(uint8_t* out) const {
  // Nothing is cleared first, as the two 4-byte fields fill all 8 bytes.
  std::memcpy(out + kAddress, address, 4);
  dos::encode_far(name, out + kName);
}

void write_module_header(uint8_t* at, dos::FarPtr next, const char (&name)[4]) {
  // Bytes 0 to 5 lie before the first field, so only this clears them.
  std::memset(at, 0, kHeaderSize);
  dos::encode_far(next, at + kHeaderNext);
  std::memcpy(at + kHeaderSignature, kSignature, 4);
  std::memcpy(at + kHeaderName, name, 4);
}

InetNameRequest InetNameRequest::decode(const uint8_t* in) {
  InetNameRequest r;
  std::memcpy(r.address, in + kAddress, 4);
  r.name = dos::decode_far(in + kName);
  return r;
}

}  // namespace inetbios
