// One table of cases every transport must pass, run against loopback peers
// (the modem build reaches them through a gateway at the end of its line). Each transport's test
// links transport_conformance.cc and instantiates the suite with what its build prints where builds
// differ.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/test_support.h"

namespace korvan::testing {

// What a failure leaves on the console and on standard error.
struct Report {
  std::string out;
  std::string err;
  friend bool operator==(const Report&, const Report&) = default;
};
// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const Report& r, std::ostream* os);

struct TransportBuild {
  const char* name;
  // Makes every wait of the stack one second and "pop.example.jp" the one
  // name that resolves (to 127.0.0.1); undone by tear_down.
  std::function<void()> set_up;
  std::function<void()> tear_down;
  Report refused;                       // the connection is refused
  Report closed;                        // the peer closed while a line was awaited
  Report reset;                         // the peer reset the connection
  Report send_after_reset;              // a send once the reset was seen
  Report connect_timeout;               // the peer never answers the connection
  Report receive_timeout;               // nothing arrives in time
  Report unknown_host{"m152\r\n", ""};  // a name that does not resolve
  // Makes the next wait for a silent peer end: nothing for a stack whose
  // waits time out on their own.
  std::function<void(TempHome&)> give_up = nullptr;
};

// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const TransportBuild& b, std::ostream* os);

// The set-up and tear-down of the two resident-kernel stacks (PC/TCP,
// InetBIOS) over the bounded socket calls: one-second waits and a lookup
// that knows "pop.example.jp" only.
void set_up_resident_stack();
void tear_down_resident_stack();

class TransportConformance : public ::testing::TestWithParam<TransportBuild> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The next line as transport_read_line returns it, "<failed>" for 0.
  std::string read_line();
  // What was printed since the last call.
  Report report();

  TempHome home;
};

}  // namespace korvan::testing
