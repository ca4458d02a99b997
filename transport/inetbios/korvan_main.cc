// korvan_inet: the client over the InetBIOS transport. The InetBIOS
// interface is loaded first, as a resident interface would be, on the
// vector KORVAN_INETBIOS_VECTOR names; the client finds it through INETVECT.
#include <cstdlib>

#include "client/client_main.h"
#include "client/default_variant.h"
#include "platform/inetbios/emulator.h"

int main(int argc, char** argv) {
  korvan::install_build_variant(korvan::default_variant("InetBIOS"));
  inetbios::load_resident_interface(std::getenv("KORVAN_INETBIOS_VECTOR"));
  return korvan::client_main(argc, argv);
}
