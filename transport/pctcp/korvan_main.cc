// korvan_pctcp: the client over the PC/TCP transport.
#include "client/client_main.h"
#include "client/default_variant.h"

int main(int argc, char** argv) {
  korvan::install_build_variant(korvan::default_variant("PC/TCP"));
  return korvan::client_main(argc, argv);
}
