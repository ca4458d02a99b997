// The resident InetBIOS interface, emulated over the bounded socket calls:
// a NAME and an INET module header in emulated memory, the name service on
// one software interrupt and the connection service on the next.
//
// Name service, AH = 1 with ES:BX at an InetNameRequest: the first IPv4
// address of the name, AX = 0; AX = 1 when it cannot be resolved (or the
// request or its name lies outside memory); any other function AX = 0xFFFF.
//
// Connection service, ES:BX at an InetRequestBlock:
//   1 open: endpoint type 5 (a TCP stream; others 45), local port in
//     network order (0: any); the endpoint handle.
//   2 close, 3 call (address kind 8, else 22; the connection id),
//   5 hang up, 6 send (all of it, or a failure status), 8 receive (waits
//     for data: a count of 0 only when the peer closed in order),
//   9 the count of bytes received and not yet taken.
// Every system error becomes one of the interface's status codes, never a
// raw error number; a wait that runs out (KORVAN_NET_WAIT) gives 60 and
// keeps the connection. Unknown commands and handles give 22.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace inetbios {

inline constexpr uint8_t kDefaultVector = 0x7E;

// A vector number for the pair n, n + 1: whole hexadecimal 00..FE (no
// prefix, no sign, no blanks). Empty: `kDefaultVector`. Anything else:
// nothing.
std::optional<uint8_t> parse_vector(std::string_view text);

// Installs the interface on `vector` (name service) and `vector` + 1
// (connection service), ending any earlier installation. False for 0xFF.
bool install_interface(uint8_t vector);
// Loads the interface as a resident one would be, on the vector `setting`
// names (the value of KORVAN_INETBIOS_VECTOR; unset or empty: 7E; "none":
// nothing). A value that is no vector loads nothing and says so on
// standard error. True when the interface was loaded.
bool load_resident_interface(const char* setting);
// Closes every endpoint and clears the two vectors.
void remove_interface();

// The status code of a system error number.
int8_t status_of_errno(int error);

}  // namespace inetbios
