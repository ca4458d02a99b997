/*
 * Offers PC/TCP's library calls on top of the bounded socket calls in net, with net's descriptors
 * passed through as socket numbers. Calls that look up names or use sockets first require the
 * resident module and end the program with status 255 if it is marked absent. Arguments are
 * checked next, with errno set on refusal, before net does the work.
 */
#include "platform/pctcp/pctcp.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/net/socket_calls.h"

namespace pctcp {
namespace {

bool present = true;
int failing_sockets = 0;

// The entry gethostbyname hands out, as the library keeps it: static.
char entry_address[4];
// The null pointer ends the address list, which holds one address at most.
char* entry_list[2] = {entry_address, nullptr};
std::string entry_name;
hostent entry{nullptr, kAfInet, 4, entry_list};

void require_kernel() {
  if (present) return;
  console::put_error("PC/TCP resident module is not loaded; aborting program...\n");
  std::exit(255);
}

}  // namespace

int kernel_present() { return present ? 1 : 0; }

hostent* gethostbyname(const char* name) {
  require_kernel();
  uint8_t octets[4];
  // A failed lookup returns before the static entry is touched; a successful one overwrites what
  // earlier callers still point at.
  if (!net::lookup_ipv4(name, octets)) return nullptr;
  std::memcpy(entry_address, octets, 4);
  entry_name = name;
  // Taken again after each assignment, since a longer name can move the string's storage.
  entry.h_name = entry_name.c_str();
  return &entry;
}

int socket(int family, int type, int protocol) {
  require_kernel();
  if (family != kAfInet) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  if (type != kSockStream || protocol != 0) {
    errno = EPROTONOSUPPORT;
    return -1;
  }
  // Comes after the argument checks, so a call refused for its family or type does not use up a
  // planned failure.
  if (failing_sockets > 0) {
    --failing_sockets;
    errno = EMFILE;
    return -1;
  }
  return net::open_stream();
}

int connect(int s, const void* address, int length) {
  require_kernel();
  sockaddr_in to;
  if (address == nullptr || length != kSockAddrSize) {
    errno = EINVAL;
    return -1;
  }
  std::memcpy(&to, address, sizeof to);
  if (to.sin_family != kAfInet) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  // Reads the port's bytes in memory order, whatever the host's own: 00 6E gives 110, the
  // host-order value connect_stream expects.
  const auto* port = reinterpret_cast<const uint8_t*>(&to.sin_port);
  return net::connect_stream(s, to.sin_addr, uint16_t(port[0] << 8 | port[1]));
}

int recv(int s, void* buffer, int length, int /*flags*/) {
  require_kernel();
  // A zero length is refused because a result of 0 means that the peer closed the connection. send
  // accepts zero and returns 0 at once.
  if (length <= 0) {
    errno = EINVAL;
    return -1;
  }
  return int(net::receive_some(s, static_cast<uint8_t*>(buffer), size_t(length)));
}

int send(int s, const void* buffer, int length, int /*flags*/) {
  require_kernel();
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  return int(net::send_all(s, static_cast<const uint8_t*>(buffer), size_t(length)));
}

int soclose(int s) {
  require_kernel();
  return net::close_stream(s);
}

uint16_t htons(uint16_t value) {
  // High byte first in memory on any host: 110 is stored as 00 6E, which a little-endian machine
  // reads as 0x6E00.
  uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
  uint16_t network;
  std::memcpy(&network, bytes, 2);
  return network;
}

void perror(const char* text) {
  // Saved first, because building the string may change errno.
  const int error = errno;
  std::string line = text;
  line += ": ";
  line += std::strerror(error);
  line += '\n';
  console::put_error(line);
}

namespace testing {
void set_kernel_present(bool is_present) { present = is_present; }
void fail_next_sockets(int count) { failing_sockets = count; }
}  // namespace testing

}  // namespace pctcp
