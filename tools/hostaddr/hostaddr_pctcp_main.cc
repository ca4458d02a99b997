// hostaddr_pctcp: the address of a host name over the PC/TCP library.
#include "tools/hostaddr/host_lookup.h"

int main(int argc, char** argv) { return korvan::tools::run_host_lookup_pctcp(argc, argv); }
