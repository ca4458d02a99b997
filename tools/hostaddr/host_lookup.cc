/*
 * Looks up the host named by the first argument through one of two network libraries and prints a
 * single line. Each outcome leaves through finish, which flushes the console before handing back
 * the exit status.
 */
#include "tools/hostaddr/host_lookup.h"

#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/pctcp/pctcp.h"
#include "platform/wattcp/wattcp.h"
#include "tools/common/tool_console.h"

namespace korvan::tools {
namespace {

// The masks let callers pass shifted values uncut: for 0xC0A80001, a >> 16 is 0xC0A8 and prints as
// 168. The longest text, 15 characters and the terminator, fills the buffer exactly.
std::string dotted(unsigned a, unsigned b, unsigned c, unsigned d) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a & 0xFF, b & 0xFF, c & 0xFF, d & 0xFF);
  return text;
}

int finish(const std::string& line, int status) {
  print_message(line, 1);
  console::flush();
  return status;
}

}  // namespace

int run_host_lookup(int argc, char** argv) {
  if (argc < 2) return finish("No Hostname assigned.", 1);
  wattcp::sock_init();
  const uint32_t a = wattcp::resolve(argv[1]);
  if (a == 0) return finish("Can't resolve host.", 1);
  return finish(std::string(argv[1]) + " : " + dotted(a >> 24, a >> 16, a >> 8, a), 0);
}

int run_host_lookup_pctcp(int argc, char** argv) {
  if (argc < 2) return finish("No Hostname assigned.", 1);
  const pctcp::hostent* entry = pctcp::gethostbyname(argv[1]);
  if (entry == nullptr) return finish("Can't resolve host.", 1);
  // The address bytes lie in network order, so reading them singly needs no swapping.
  const auto* b = reinterpret_cast<const unsigned char*>(entry->h_addr_list[0]);
  return finish(dotted(b[0], b[1], b[2], b[3]), 0);
}

}  // namespace korvan::tools
