/*
 * Serves a program's software interrupts for name lookup and TCP streams with host socket calls.
 * Installing it allocates one Interface, writes two linked headers into its memory, binds a
 * handler to each and points two neighbouring vectors at them. A handler takes the record at
 * ES:BX, decodes it, does the work on the decoded copy and encodes the results back over the same
 * bytes. Stream commands share a table of eight endpoints: open reserves a slot, call connects it,
 * send and receive need that connection, and close frees the slot. Removing the interface closes
 * whatever is still open.
 */
#include "platform/inetbios/emulator.h"

#include <errno.h>

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/dos/interrupts.h"
#include "platform/inetbios/inet_records.h"
#include "platform/net/socket_calls.h"

namespace inetbios {
namespace {

constexpr size_t kEndpoints = 8;
constexpr uint16_t kNameOffset = 0;
constexpr uint16_t kInetOffset = 32;

// One slot of the table. The flag `open` says whether it is taken, not `fd`: the descriptor can be
// negative in an open slot when no new socket could be made after a failed connect.
struct Endpoint {
  bool open = false;
  int fd = -1;
  bool called = false;
};

// The region refers to the object's own `memory`, so an Interface must stay at one address; it is
// created with new and never copied.
struct Interface {
  uint8_t memory[64] = {};
  dos::FarRegion region{memory, sizeof memory};
  uint8_t vector = 0;
  std::array<Endpoint, kEndpoints> endpoints;
};

// Null while nothing is installed. The handlers get only the registers, so they reach the
// endpoints through this pointer; open_endpoint uses it unchecked because it runs only from a
// bound handler.
Interface* installed = nullptr;

// Turns a port between network and host order: 0x1F90 becomes 0x901F. The cast drops the bits the
// shift pushes above 16.
uint16_t swap16(uint16_t v) { return uint16_t(v << 8 | v >> 8); }

// The zero-terminated text at `p`, if its end lies inside the same region.
const char* far_text(dos::FarPtr p) {
  const uint8_t* start = dos::far_span(p, 0);
  if (start == nullptr) return nullptr;
  // The length is unknown, so the span grows a byte at a time; asking for a large span at once
  // would fail for a short text near the end of its region. For "ab" the zero is found at n = 3.
  for (size_t n = 1; n <= dos::kMaxRegion; ++n) {
    const uint8_t* bytes = dos::far_span(p, n);
    if (bytes == nullptr) return nullptr;
    if (bytes[n - 1] == 0) return reinterpret_cast<const char*>(bytes);
  }
  return nullptr;
}

void name_service(dos::Registers& r) {
  if (r.ah() != kNameLookup) {
    r.ax = 0xFFFF;
    return;
  }
  uint8_t* bytes = dos::far_span(dos::FarPtr{r.bx, r.es}, InetNameRequest::kSize);
  if (bytes == nullptr) {
    r.ax = 1;
    return;
  }
  InetNameRequest request = InetNameRequest::decode(bytes);
  const char* name = far_text(request.name);
  // The address goes into the decoded copy, so a failed lookup leaves the caller's record
  // untouched.
  if (name == nullptr || !net::lookup_ipv4(name, request.address)) {
    r.ax = 1;
    return;
  }
  request.encode(bytes);
  r.ax = 0;
}

Endpoint* endpoint_of(uint16_t handle) {
  // Handles count from 1, so 1 to 8 map to slots 0 to 7. Zero must be refused before the
  // subtraction below.
  if (installed == nullptr || handle == 0 || handle > kEndpoints) return nullptr;
  Endpoint& e = installed->endpoints[handle - 1];
  return e.open ? &e : nullptr;
}

// A connected endpoint: the connection id is the endpoint's handle.
Endpoint* connection_of(const InetRequestBlock& b) {
  Endpoint* e = endpoint_of(b.handle);
  return e != nullptr && e->called && b.connection == b.handle ? e : nullptr;
}

// Also works on a slot that was never opened, which remove_interface relies on when it walks the
// whole table.
void end_endpoint(Endpoint& e) {
  if (e.fd >= 0) net::close_stream(e.fd);
  e = Endpoint{};
}

int8_t open_endpoint(InetRequestBlock& b) {
  if (b.endpoint_type != kEndpointStream) return kStatusNotSupported;
  for (size_t i = 0; i < kEndpoints; ++i) {
    Endpoint& e = installed->endpoints[i];
    if (e.open) continue;
    const int fd = net::open_stream();
    if (fd < 0) return status_of_errno(errno);
    const uint16_t port = swap16(b.local_port);
    if (port != 0 && net::bind_local_port(fd, port) != 0) {
      // The status is taken before the socket is closed, since closing may change errno. The slot
      // is still unmarked here, so a failed bind uses up no endpoint.
      const int8_t status = status_of_errno(errno);
      net::close_stream(fd);
      return status;
    }
    e = Endpoint{true, fd, false};
    b.handle = uint16_t(i + 1);
    return kStatusOk;
  }
  return kStatusTooMany;
}

int8_t run_command(InetRequestBlock& b) {
  switch (b.command) {
    case kCommandOpen:
      return open_endpoint(b);
    case kCommandClose: {
      Endpoint* e = endpoint_of(b.handle);
      if (e == nullptr) return kStatusInvalid;
      end_endpoint(*e);
      return kStatusOk;
    }
    case kCommandCall: {
      Endpoint* e = endpoint_of(b.handle);
      if (e == nullptr || e->called || b.remote.kind != kAddressKindIpv4) return kStatusInvalid;
      if (net::connect_stream(e->fd, b.remote.address, swap16(b.remote.port)) != 0) {
        const int8_t status = status_of_errno(errno);
        // A socket whose connect failed cannot try again: start afresh.
        net::close_stream(e->fd);
        // The slot stays open with a new socket, so the program can call again on the same handle.
        e->fd = net::open_stream();
        return status;
      }
      e->called = true;
      b.connection = b.handle;
      return kStatusOk;
    }
    case kCommandHangup: {
      Endpoint* e = connection_of(b);
      if (e == nullptr) return kStatusInvalid;
      // `called` stays set and the slot stays taken: only close releases the handle.
      net::shutdown_stream(e->fd);
      return kStatusOk;
    }
    case kCommandSend:
    case kCommandReceive: {
      Endpoint* e = connection_of(b);
      if (e == nullptr) return kStatusInvalid;
      // The whole buffer must lie in emulated memory before the socket is touched. `length` is the
      // size of the buffer going in and the number of bytes moved coming out, or 0 when the
      // transfer fails.
      uint8_t* data = dos::far_span(b.buffer, b.length);
      if (data == nullptr) return kStatusInvalid;
      const long n = b.command == kCommandSend ? net::send_all(e->fd, data, b.length)
                                               : net::receive_some(e->fd, data, b.length);
      if (n < 0) {
        b.length = 0;
        return status_of_errno(errno);
      }
      b.length = uint16_t(n);
      return kStatusOk;
    }
    case kCommandBytesWaiting: {
      Endpoint* e = connection_of(b);
      if (e == nullptr) return kStatusInvalid;
      const long n = net::bytes_waiting(e->fd);
      if (n < 0) return status_of_errno(errno);
      // The field has 16 bits, so larger counts are capped: 70000 would otherwise be reported as
      // 4464.
      b.length = uint16_t(n > 0xFFFF ? 0xFFFF : n);
      return kStatusOk;
    }
    default:
      return kStatusInvalid;
  }
}

void connection_service(dos::Registers& r) {
  uint8_t* bytes = dos::far_span(dos::FarPtr{r.bx, r.es}, InetRequestBlock::kSize);
  if (bytes == nullptr) return;  // nowhere to put a status
  InetRequestBlock block = InetRequestBlock::decode(bytes);
  block.status = run_command(block);
  block.encode(bytes);
}

}  // namespace

std::optional<uint8_t> parse_vector(std::string_view text) {
  if (text.empty()) return kDefaultVector;
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, 16);
  // Stopping before the end refuses trailing text such as "60h". The limit is FE because the pair
  // also needs the next vector.
  if (ec != std::errc() || stop != end || value > 0xFE) return std::nullopt;
  return uint8_t(value);
}

bool install_interface(uint8_t vector) {
  // This comes before the check, so even a refused 0xFF ends the earlier installation.
  remove_interface();
  if (vector == 0xFF) return false;
  installed = new Interface;
  installed->vector = vector;
  const dos::FarPtr name = installed->region.at(kNameOffset);
  const dos::FarPtr inet = installed->region.at(kInetOffset);
  write_module_header(installed->memory + kNameOffset, inet, kNameModule);
  write_module_header(installed->memory + kInetOffset, dos::FarPtr{}, kInetModule);
  dos::bind_handler(name, name_service);
  dos::bind_handler(inet, connection_service);
  // The vectors are set last, when the headers and handlers they lead to are ready.
  dos::set_vector(vector, name);
  dos::set_vector(uint8_t(vector + 1), inet);
  return true;
}

bool load_resident_interface(const char* setting) {
  const std::string_view text = setting == nullptr ? "" : setting;
  // Both this return and the one for a bad value leave an earlier installation in place.
  if (text == "none") return false;
  const std::optional<uint8_t> vector = parse_vector(text);
  if (!vector) {
    console::put_error("KORVAN_INETBIOS_VECTOR=" + std::string(text) +
                       ": not a vector 00-FE; InetBIOS is not loaded\n");
    return false;
  }
  return install_interface(*vector);
}

void remove_interface() {
  if (installed == nullptr) return;
  for (Endpoint& e : installed->endpoints) end_endpoint(e);
  // The vectors are cleared before the delete so that neither is left pointing at freed memory.
  dos::set_vector(installed->vector, dos::FarPtr{});
  dos::set_vector(uint8_t(installed->vector + 1), dos::FarPtr{});
  delete installed;  // unmaps the headers and their handlers
  installed = nullptr;
}

// Several errors share one code, so a status cannot be turned back into the error number. Errors
// without a case of their own become kStatusIoError.
int8_t status_of_errno(int error) {
  switch (error) {
    case 0:
      return kStatusOk;
    case ENOMEM:
    case ENOBUFS:
      return kStatusNoMemory;
    case ENODEV:
      return kStatusNoSuchAdapter;
    case EINVAL:
    case EBADF:
      return kStatusInvalid;
    case EMFILE:
    case ENFILE:
      return kStatusTooMany;
    case EMSGSIZE:
      return kStatusTooLarge;
    case EOPNOTSUPP:
    case EPROTONOSUPPORT:
    case EAFNOSUPPORT:
      return kStatusNotSupported;
    case EADDRINUSE:
    case EADDRNOTAVAIL:
      return kStatusAddressInUse;
    case ENETDOWN:
      return kStatusNetworkDown;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return kStatusUnreachable;
    case ECONNABORTED:
      return kStatusAborted;
    case ECONNRESET:
      return kStatusReset;
    case EPIPE:
    case ESHUTDOWN:
      return kStatusShutdown;
    case ETIMEDOUT:
      return kStatusTimeout;
    case ECONNREFUSED:
      return kStatusRefused;
    default:
      return kStatusIoError;
  }
}

}  // namespace inetbios
