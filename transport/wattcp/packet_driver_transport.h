// The packet-driver build's transport over the WATTCP kit. The five
// operations are declared in transport/transport.h; this header holds the
// helpers the build adds.
#pragma once

#include <cstdint>

namespace korvan {

// A stored IPv4 address (first octet in the lowest byte) in the kit's
// order (first octet most significant): the four bytes reversed.
uint32_t parse_dotted_host_order(uint32_t stored);

// Test seam: whether the kit has been started in this run.
bool packet_driver_kit_started();

}  // namespace korvan
