// korvan_inet: the client over the InetBIOS transport. The InetBIOS
// interface is loaded first, as a resident interface would be, on the
// vector KORVAN_INETBIOS_VECTOR names (hexadecimal, 7E when unset; "none"
// loads nothing); the client finds it through INETVECT.
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/client_main.h"
#include "platform/console/console.h"
#include "platform/inetbios/emulator.h"

namespace korvan {
const char* transport_label() { return "InetBIOS"; }
}  // namespace korvan

int main(int argc, char** argv) {
  const char* vector = std::getenv("KORVAN_INETBIOS_VECTOR");
  if (vector == nullptr || std::string_view(vector) != "none") {
    const auto number = inetbios::parse_vector(vector == nullptr ? "" : vector);
    if (number) {
      inetbios::install_interface(*number);
    } else {
      console::put_error_line(std::string("korvan_inet: KORVAN_INETBIOS_VECTOR=") + vector +
                              ": not a vector 00-FE; InetBIOS not loaded");
    }
  }
  return korvan::client_main(argc, argv);
}
