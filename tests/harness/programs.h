// The client builds that the whole-program suites run against. CMake names
// them (KORVAN_CLIENT_PROGRAMS in tests/CMakeLists.txt, with the texts of
// each build's transport); each suite is a
// GoogleTest value-parameterised test over this list:
//   INSTANTIATE_TEST_SUITE_P(Builds, Suite, ::testing::ValuesIn(client_programs()),
//                            program_name);
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvan::testing {

struct ClientProgram {
  std::string name;  // the target name, e.g. "korvan"
  std::string path;  // the built executable
  // What the build's transport shows ("" where CMake names none): the name
  // in its banner ("      for <label>"), and its own report when nothing
  // listens on the server's port.
  std::string label;
  std::string refused_report;
};

// Every client build, in the order CMake lists them.
const std::vector<ClientProgram>& client_programs();
// The build's name as the last part of a test's name.
std::string program_name(const ::testing::TestParamInfo<ClientProgram>& info);
// How GoogleTest prints the parameter in a failure.
// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const ClientProgram& program, std::ostream* out);

}  // namespace korvan::testing
