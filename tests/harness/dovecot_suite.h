// The fixture of a suite that runs each client build against a throwaway
// Dovecot: the server started, a home for the build pointed at it, network
// waits of 5 s. The suite skips where Dovecot cannot run.
#pragma once

#include <gtest/gtest.h>

#include "tests/harness/dovecot.h"
#include "tests/harness/korvan_home.h"
#include "tests/harness/programs.h"

namespace korvan::testing {

class DovecotSuite : public ::testing::TestWithParam<ClientProgram> {
 protected:
  void SetUp() override;

  DovecotServer server_;
  KorvanHome home_{GetParam().path};
};

}  // namespace korvan::testing
