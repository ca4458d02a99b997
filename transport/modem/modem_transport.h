// ModemTransport: the modem build's five transport operations over a serial
// line, and the line routines the dial scripts use too.
//
// An open brings the line up when it is down (the port opened, the dial
// section run, a login to the remote shell, or nothing more in gateway
// mode), then asks for the connection: the shell's connect command
// (message 208) or the gateway's "open H P 1". A close types the shell's
// exit command and hangs up, unless keep_line leaves the line up for the
// next open. The serial port is reached only through the driver table.
//
// Waits have no time-out: they block until a byte, a key or a line change
// comes. ESC and y end a wait while esc_may_abort is set (dialling, login,
// hang-up, and everything while the trace is on); Ctrl-X and y at any time
// hang up, undo an open folder append, print "Emergency stop." and end the
// program with 1. A carrier that drops after it was on, or a line that hung
// up, ends every wait as a failure with message 212 ("NO CARRIER"); the
// close then hangs up without the exit dialogue.
#pragma once

#include <cstdint>

#include "transport/modem/serial_driver.h"

namespace korvan {

// The line's state, for the whole run.
struct ModemLink {
  bool line_up = false;         // port open, remote side ready for a connect command
  bool keep_line = false;       // the next close leaves the line up
  bool debug_trace = false;     // the line trace is on (cleared at every port open)
  bool escape_mode = false;     // escape_chars go out behind a backslash
  bool gateway_active = false;  // gateway mode, taken at every open
  bool esc_may_abort = false;   // ESC and y may end a wait
};
ModemLink& modem_link();

// 1 connected; 0 failed (reported; the line is hung up); 2 the dial section
// failed (the port is closed).
int modem_transport_open(const char* host, uint32_t address, uint16_t port);
// Always 1. A failed exit dialogue still hangs up, and clears keep_line.
int modem_transport_close();
// The next received byte, or -1 after "receive error" (the wait was ended
// from the keyboard, or the carrier was lost).
int modem_transport_get_byte();
// One line with its CR LF (CR CR LF comes as CR LF, a bare LF as CR LF), or
// the first piece of an over-long line: 255 bytes with the auxiliary device
// (0x41), else 1000, after message 111; the byte at the limit begins the
// next piece. 0 when a read failed.
int modem_transport_read_line(char* buffer);
// 1 when the last read was the first piece of a longer line.
int modem_transport_line_continues();
// Sends the text with each LF as the serial settings' line end (CR LF in
// gateway mode), escapes behind a backslash in escape mode. The count of
// bytes given to the driver; 0 when a wait failed (nothing more is sent).
int modem_transport_send_text(const char* text);

// 1 the port is open; 0 the driver refused it.
int open_serial_port();
// 1 logged in to the remote shell; 0 failed (message 207 when refused
// more often than login_retries allows).
int remote_login();
// Runs the hang-up section when asked, lets the send queue drain, drops
// DTR and RTS and closes the port.
void hang_up(bool run_section);
// Received bytes (NULs dropped), at least 1; -1 when the wait failed.
int read_serial_chunk(uint8_t* buffer, int size);
// The bytes unchanged; their count, 0 when the wait failed.
int send_raw_text(const char* text);
// 1 once `text` came (letters in any case); 0 when the wait failed.
int wait_for_text(const char* text);
// The command sent with CR LF, its echo awaited and the modem's result line
// copied into `result` (256 bytes): 1; 0 with "USER ABORT" in `result`.
int send_modem_command(const char* command, char* result);
// The next non-empty line into `buffer` (256 bytes, CR dropped): 1; 0 when
// the wait failed.
int read_result_code(char* buffer);
void wait_one_second();
// Shows one line byte in the trace: "[LF]", "[CR]", other control bytes
// as "^X".
void trace_char(uint8_t b);
// Looks at the keyboard: 1 the current wait is to fail, 0 go on; Ctrl-X
// and y end the program.
int check_emergency_stop();
// Lets the send queue drain before the port closes: waits while bytes are
// pending, but stops when the settings' flow control is DTR/DSR and DSR is
// off, or when a key is pressed (the key is dropped), or the line is gone.
void drain_send_queue();
// Closes the port with the driver's close alone: DTR and RTS stay as they
// are, so the call stays up while another program uses the port.
// open_serial_port opens it again.
void close_port_keeping_lines();

// The next send carries a password: it, and the line read after it (its
// echo), are traced as '*'.
void mark_secret_line();
// A line still up is hung up (the end of the run): the exit dialogue in
// shell mode, then the hang-up.
void hang_up_line_left_up();
// What the emergency stop does before the program ends (files of the core
// made whole); null: nothing.
void set_emergency_stop_hook(void (*hook)());

namespace modem_testing {
// Replaces the driver table (null: the one driver_type selects), and the
// wait for something to happen while nothing is received (null: blocking
// on the line and the keyboard). The wait returns false when the line is
// gone.
void set_driver(void (*fill)(SerialDriverOps* ops));
void set_idle(bool (*idle)());
// Everything back to its state at program start.
void reset();
}  // namespace modem_testing

}  // namespace korvan
