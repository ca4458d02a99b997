// Local TCP ports for the test servers: 127.0.0.1 only, 1024-9999.
#pragma once

namespace korvan::testing {

// A port in 1024-9999 on which nothing listens on 127.0.0.1 right now.
int free_port();
// A blocking socket connected to 127.0.0.1:`port`, reads and writes timed
// out after `timeout_s`; -1 when nothing answers.
int connect_local(int port, int timeout_s);

}  // namespace korvan::testing
