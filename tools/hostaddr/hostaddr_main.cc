// hostaddr: the address of a host name over the WATTCP kit.
#include "tools/hostaddr/host_lookup.h"

int main(int argc, char** argv) { return korvan::tools::run_host_lookup(argc, argv); }
