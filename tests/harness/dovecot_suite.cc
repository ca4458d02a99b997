/*
 * Starts the server before configuring the home, because the port is known only then.
 */
#include "tests/harness/dovecot_suite.h"

namespace korvan::testing {

void DovecotSuite::SetUp() {
  if (!DovecotServer::installed()) GTEST_SKIP() << "dovecot is not installed (or not root)";
  ASSERT_TRUE(server_.start()) << server_.error();
  home_.use_server(server_.port());
  home_.set_sock_delay(5);
}

}  // namespace korvan::testing
