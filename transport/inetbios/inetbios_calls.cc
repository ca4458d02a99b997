/*
 * Turns typed calls into interrupts of a resident interface: a record is encoded to bytes, mapped
 * as a far region, passed in ES:BX and decoded again from the same bytes. ib_locate() chooses the
 * vector and walks the module chain behind it; the name service is then called on that vector and
 * the connection service on the next. The vector and the module pointers are file-wide state, so a
 * search has to come first wherever INETVECT names a vector other than the default.
 */
#include "transport/inetbios/inetbios_calls.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/inetbios/emulator.h"

namespace korvan {
namespace {

using inetbios::kHeaderName;
using inetbios::kHeaderNext;
using inetbios::kHeaderSignature;
using inetbios::kHeaderSize;

// Changes once INETVECT has parsed, even if the chain then proves broken; a value that does not
// parse leaves the previous vector in place.
uint16_t inet_vector = inetbios::kDefaultVector;
dos::FarPtr inet_module;
dos::FarPtr name_module;

struct StatusText {
  int16_t code;
  const char* text;
};
// A code that is not listed prints as "unknown error".
constexpr StatusText kStatusTexts[] = {
    {0, "No error"},
    {5, "I/O error"},
    {12, "No memory"},
    {19, "No such adapter"},
    {22, "Invalid command or argument"},
    {24, "Too many endpoints or connections"},
    {40, "Too large message"},
    {45, "Operation is not supported"},
    {48, "Address is already used"},
    {50, "Network is down"},
    {51, "Destination is unreachable"},
    {53, "Connection aborted"},
    {54, "Connection reset"},
    {58, "Connection shutdown"},
    {60, "Operation timeout"},
    {61, "Connection refused"},
};

dos::Registers pointing_at(dos::FarPtr p) {
  dos::Registers r;
  r.es = p.segment;
  r.bx = p.offset;
  return r;
}

// Runs one command block and hands back the block as the interface left it.
InetRequestBlock run(InetRequestBlock block) {
  ib_inet_request(block);
  return block;
}

// A send or receive: the buffer is mapped for the request's duration; *count
// gets the count the interface reports.
int16_t transfer(uint8_t command, uint16_t handle, uint16_t connection, uint8_t* buffer,
                 uint16_t length, uint16_t* count) {
  // Must outlive run(): the interface follows the far pointer in the block while the interrupt
  // runs.
  dos::FarRegion data(buffer, length);
  InetRequestBlock b;
  b.command = command;
  b.handle = handle;
  b.connection = connection;
  b.buffer = data.at();
  b.length = length;
  // The length field has two meanings: the room or size going in, the reported count coming out. A
  // receive with room for 100 bytes that gets 3 comes back with 3 here.
  b = run(b);
  *count = b.length;
  return b.status;
}

}  // namespace

dos::FarPtr ib_locate() {
  // Cleared before anything can fail, so a failed search never leaves the modules of an earlier
  // one.
  inet_module = dos::FarPtr{};
  name_module = dos::FarPtr{};
  const char* text = std::getenv("INETVECT");
  const std::optional<uint8_t> vector = text == nullptr
                                            ? std::optional<uint8_t>(inetbios::kDefaultVector)
                                            : inetbios::parse_vector(text);
  if (!vector) return dos::FarPtr{};
  inet_vector = *vector;

  // The finds stay local until the chain has ended properly; a broken header after a good one
  // still yields nothing.
  dos::FarPtr inet, name;
  dos::FarPtr p = dos::get_vector(*vector);
  for (int seen = 0; !p.is_null(); ++seen) {
    uint8_t header[kHeaderSize];
    // The order matters: the limit stops a 33rd header before it is read, and the signature is
    // compared only after far_read() has filled the bytes.
    if (seen == kMaxModuleHeaders || !dos::far_read(p, header, sizeof header) ||
        std::memcmp(header + kHeaderSignature, inetbios::kSignature, 4) != 0) {
      return dos::FarPtr{};
    }
    // If a name occurs twice, the later header wins.
    if (std::memcmp(header + kHeaderName, inetbios::kInetModule, 4) == 0) inet = p;
    if (std::memcmp(header + kHeaderName, inetbios::kNameModule, 4) == 0) name = p;
    p = dos::decode_far(header + kHeaderNext);
  }
  inet_module = inet;
  name_module = name;
  return inet_module;
}

dos::FarPtr ib_name_module() { return name_module; }
uint8_t ib_vector() { return uint8_t(inet_vector); }

uint16_t ib_name_request(uint8_t function, InetNameRequest& request) {
  uint8_t bytes[InetNameRequest::kSize];
  request.encode(bytes);
  dos::FarRegion region(bytes, sizeof bytes);
  dos::Registers r = pointing_at(region.at());
  r.set_ah(function);
  dos::software_interrupt(uint8_t(inet_vector), r);
  // The record is replaced even when AX reports a failure, so callers look at AX first.
  request = InetNameRequest::decode(bytes);
  return r.ax;
}

uint32_t ib_resolve_name(const char* host) {
  // The terminating NUL is counted, so the mapped region includes the end of the name.
  const size_t size = std::strlen(host) + 1;
  if (size > dos::kMaxRegion) return 0;  // no such name fits in a segment
  dos::FarRegion name(const_cast<char*>(host), size);
  InetNameRequest request;
  request.name = name.at();
  if (ib_name_request(inetbios::kNameLookup, request) != 0) return 0;
  uint32_t address;
  // Copied byte for byte, without a swap: the octets keep their order in memory.
  std::memcpy(&address, request.address, 4);
  return address;
}

void ib_inet_request(InetRequestBlock& block) {
  uint8_t bytes[InetRequestBlock::kSize];
  block.encode(bytes);
  dos::FarRegion region(bytes, sizeof bytes);
  dos::Registers r = pointing_at(region.at());
  // The highest vector INETVECT can name is FE, so the sum still fits a byte. The status comes
  // back in the block, not in a register.
  dos::software_interrupt(uint8_t(inet_vector + 1), r);
  block = InetRequestBlock::decode(bytes);
}

int16_t ib_open(uint8_t endpoint_type, uint16_t local_port, uint16_t* handle) {
  InetRequestBlock b;
  b.command = inetbios::kCommandOpen;
  b.endpoint_type = endpoint_type;
  // Port 0x1234 becomes 0x3412 and so lies in the block as 12 34, network order; the unswapped
  // type keeps 34 12.
  b.local_port =
      endpoint_type == inetbios::kEndpointUnswappedPort ? local_port : swap_bytes16(local_port);
  b = run(b);
  *handle = b.handle;
  return b.status;
}

int16_t ib_close(uint16_t handle) {
  InetRequestBlock b;
  b.command = inetbios::kCommandClose;
  b.handle = handle;
  return run(b).status;
}

int16_t ib_call(uint16_t handle, const InetAddressRecord& remote, uint16_t* connection) {
  InetRequestBlock b;
  b.command = inetbios::kCommandCall;
  b.handle = handle;
  // Goes in as given: unlike ib_open(), nothing is swapped here, so the caller supplies the port
  // in network order.
  b.remote = remote;
  b = run(b);
  *connection = b.connection;
  return b.status;
}

int16_t ib_hangup(uint16_t handle, uint16_t connection) {
  // Ends the connection only; the endpoint keeps its handle until ib_close().
  InetRequestBlock b;
  b.command = inetbios::kCommandHangup;
  b.handle = handle;
  b.connection = connection;
  return run(b).status;
}

int16_t ib_send(uint16_t handle, uint16_t connection, const uint8_t* buffer, uint16_t length,
                uint16_t* sent) {
  return transfer(inetbios::kCommandSend, handle, connection, const_cast<uint8_t*>(buffer), length,
                  sent);
}

int16_t ib_recv(uint16_t handle, uint16_t connection, uint8_t* buffer, uint16_t room,
                uint16_t* received) {
  const int16_t status =
      transfer(inetbios::kCommandReceive, handle, connection, buffer, room, received);
  // More than the room cannot have come into the buffer: the interface is
  // broken, and the bytes past the room are nobody's.
  if (status == inetbios::kStatusOk && *received > room) {
    *received = 0;
    return inetbios::kStatusIoError;
  }
  // On a failing status the count is passed on as reported; it has a meaning only with kStatusOk.
  return status;
}

int16_t ib_command9(uint16_t handle, uint16_t connection, uint16_t* word) {
  InetRequestBlock b;
  b.command = inetbios::kCommandBytesWaiting;
  b.handle = handle;
  b.connection = connection;
  b = run(b);
  *word = b.length;
  return b.status;
}

void ib_report_error(const char* operation, int16_t status) {
  const char* text = "unknown error";
  for (const StatusText& s : kStatusTexts) {
    if (s.code == status) text = s.text;
  }
  std::string line = operation;
  line += ": ";
  line += text;
  line += '\n';
  console::put_error(line);
}

}  // namespace korvan
