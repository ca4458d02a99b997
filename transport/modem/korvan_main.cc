// korvan_modem: the client over a modem on a serial line.
#include "client/client_main.h"
#include "transport/modem/modem_variant.h"

int main(int argc, char** argv) {
  korvan::install_modem_build();
  return korvan::client_main(argc, argv);
}
