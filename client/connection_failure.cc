/*
 * Shows the caller's message for a connection that did not open; result 0 also sets the flag that
 * stops wait_for_key arming its idle time-out.
 */
#include "client/connection_failure.h"

#include "client/console_io.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"

namespace korvan {
namespace {}  // namespace

void end_failed_connection(int result, int failed_message, const char* host) {
  if (failed_message != 0) {
    put_crlf();
    put_message_format(failed_message, 1, {host});
  }
  if (result == 0) {
    put_message(msg::kNoNetworkFromNow, 1);
    g_no_network_mode = 1;
  }
}

}  // namespace korvan
