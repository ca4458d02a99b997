/*
 * Builds the list of client programs once, on first use, from the entries in client_programs.inc,
 * and supplies their names to GoogleTest.
 */
#include "tests/harness/programs.h"

namespace korvan::testing {

const std::vector<ClientProgram>& client_programs() {
  static const std::vector<ClientProgram> programs = {
#include "client_programs.inc"
  };
  return programs;
}

std::string program_name(const ::testing::TestParamInfo<ClientProgram>& info) {
  return info.param.name;
}

void PrintTo(const ClientProgram& program, std::ostream* out) { *out << program.name; }

}  // namespace korvan::testing
