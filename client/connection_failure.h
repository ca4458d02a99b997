// The ending every mail session shares when its connection does not open.
#pragma once

namespace korvan {

// After a transport_open that gave `result` (not 1): shows message
// `failed_message` (a format of the host name `host`) on a fresh line, none
// when it is 0; and when the connection failed outright (`result` 0, not a
// failed dial script, which its transport has reported) says that the run
// goes on without the network and sets no-network mode.
void end_failed_connection(int result, int failed_message, const char* host);

}  // namespace korvan
