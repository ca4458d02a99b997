// Changing the POP password on the password-change service.
#pragma once

namespace korvan {

// Confirms the current password, asks for the new one twice and has the
// service change it. 1 the password was changed (the cache is rewritten in
// the password modes that store it; a failed rewrite is reported and the
// result stays 1, since the server holds the new password); 0 otherwise:
// no-network mode, a wrong current password, ESC, a failed connection, or a
// refusal or broken dialogue. On 0 the password and the cache are as before.
int change_password();

// Connects to the service on the POP3 host and reads up to its greeting
// (the first line beginning with "200"). 1 connected and greeted; 0
// otherwise (a refused connection also shows msg::kNoNetworkFromNow and switches on
// no-network mode; a failed read closes the connection).
int passwd_open_session();
// Closes the connection when it is open.
void passwd_close_session();
// Sends "command argument" (or the command alone for an empty argument) and
// reads the one reply line into `line` (kTransportLineBuffer bytes). 1 when
// the reply begins with "200"; 0 for a refusal (its line is shown), a failed
// send or read, or an argument holding a line end; every 0 closes the
// connection.
int passwd_command(const char* command, const char* argument, char* line);

}  // namespace korvan
