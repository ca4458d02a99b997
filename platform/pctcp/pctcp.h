// The PC/TCP programming library's calls, over the bounded socket calls of
// platform/net: BSD-style sockets, IPv4 only, each connect, receive and
// send bounded by KORVAN_NET_WAIT seconds (the resident kernel's own
// time-out). Failures return a negative value with errno set, for perror.
//
// Unlike the DOS library, the first presence test installs no Ctrl-C or
// abort handler: Ctrl-C stays ignored as the client set it, so it can never
// end the program in the middle of writing a folder.
#pragma once

#include <cstdint>

namespace pctcp {

inline constexpr int kAfInet = 2;
inline constexpr int kSockStream = 1;
inline constexpr int kSockAddrSize = 16;

// The library's host entry: the first address, first octet first.
// NOLINTNEXTLINE(readability-identifier-naming): the network kit's own name
struct hostent {
  const char* h_name;
  int16_t h_addrtype;
  int16_t h_length;
  char** h_addr_list;
};

// The 16-byte BSD socket address: family (host order), port and address
// in network byte order, 8 zero bytes.
// NOLINTNEXTLINE(readability-identifier-naming): the network kit's own name
struct sockaddr_in {
  uint16_t sin_family;
  uint16_t sin_port;
  uint8_t sin_addr[4];
  uint8_t sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == kSockAddrSize);

// Nonzero when the resident kernel is loaded (always, but for the test
// seam). Every other call, with the kernel absent, prints "PC/TCP resident
// module is not loaded; aborting program..." and ends the program with 255.
int kernel_present();

// The entry of `name` (a dotted address is itself), valid until the next
// call; nullptr when it cannot be resolved.
hostent* gethostbyname(const char* name);
// A descriptor, or -1 (errno) on failure or for anything but an IPv4
// stream (EAFNOSUPPORT, EPROTONOSUPPORT).
int socket(int family, int type, int protocol);
// 0 connected; -1 with errno (ECONNREFUSED, ETIMEDOUT, EINVAL for a bad
// address length or family).
int connect(int s, const void* address, int length);
// The count received (1..length); 0 only when the peer closed in order;
// -1 with errno (ECONNRESET, ETIMEDOUT: the connection is kept).
int recv(int s, void* buffer, int length, int flags);
// Sends all `length` bytes: `length`, or -1 with errno (EPIPE, ECONNRESET,
// ETIMEDOUT). Never raises a signal.
int send(int s, const void* buffer, int length, int flags);
// 0, or -1 with errno.
int soclose(int s);
uint16_t htons(uint16_t value);
// `text`, ": " and the reason of errno on standard error, after the
// console output written so far.
void perror(const char* text);

namespace testing {
// Makes the presence test give 0 (false) or 1 again.
void set_kernel_present(bool present);
// Makes the next `count` calls of socket() fail with EMFILE.
void fail_next_sockets(int count);
}  // namespace testing

}  // namespace pctcp
