// korvan: the client over the packet-driver transport.
#include "client/client_main.h"

namespace korvan {
const char* transport_label() { return "PktDriver"; }
}  // namespace korvan

int main(int argc, char** argv) { return korvan::client_main(argc, argv); }
