// korvan_pctcp: the client over the PC/TCP transport.
#include "client/client_main.h"

namespace korvan {
const char* transport_label() { return "PC/TCP"; }
}  // namespace korvan

int main(int argc, char** argv) { return korvan::client_main(argc, argv); }
