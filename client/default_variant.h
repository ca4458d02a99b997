// The variant table of the TCP/IP builds (korvan and, with their own
// transport labels, the PC/TCP and InetBIOS builds): the core as it stands.
#pragma once

#include "client/build_variant.h"

namespace korvan {

// The core's own behaviour at every point of the table, with the label of
// the build's transport for the banner.
BuildVariant default_variant(const char* transport_label);

}  // namespace korvan
