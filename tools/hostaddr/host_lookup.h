// The host-name lookup tools: the IPv4 address of a host name over the
// WATTCP kit (hostaddr) or the PC/TCP library (hostaddr_pctcp), printed as
// one line. A second argument is ignored.
#pragma once

namespace korvan::tools {

// "NAME : a.b.c.d" and 0; "No Hostname assigned." or "Can't resolve host."
// (0.0.0.0 included) and 1.
int run_host_lookup(int argc, char** argv);
// "a.b.c.d" and 0; "No Hostname assigned." or "Can't resolve host." and 1.
// Without the resident kernel the library ends the program with 255.
int run_host_lookup_pctcp(int argc, char** argv);

}  // namespace korvan::tools
