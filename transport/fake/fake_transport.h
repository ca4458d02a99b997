// A scripted peer in memory behind the five transport operations, for unit
// tests of the sessions. Link the `transport_fake` library in place of a
// real transport; transport_read_line and transport_line_continues are the
// shared socket-build reader running over the fake's transport_get_byte, so
// lines (and the pieces of over-long lines) come out exactly as they would
// from the packet-driver build.
//
// A script is a list of steps played in order:
//   server_sends("+OK ready\r\n");       // bytes the client reads next
//   server_expects("USER alice\r\n");    // bytes the client must send next
//   server_sends("+OK\r\n");
//   server_drops();                      // the peer closes the connection
//
// Reading (transport_get_byte / transport_read_line):
//   - a sends step hands out its bytes, then the next step is played;
//   - an expects step not yet met fails the read with "Time out occurred."
//     and records a mismatch (the real server would be waiting for the
//     command);
//   - a drops step fails every read with "Host closed connection.";
//   - a stalls step fails one read with "Time out occurred." and is then
//     done, so late bytes scripted after it can still be read;
//   - reading past the end of the script fails with "Time out occurred."
//     and records a mismatch.
// Sending (transport_send_text): the text is staged as the socket builds
// stage it (every LF as CR LF) and every byte is recorded in sent(). The
// bytes are matched against the next expects step, passing over sends
// steps the client has not read yet; a difference records a mismatch and
// ends that step. A send that meets a drops step fails (0) and its bytes
// are not recorded; a send with no expects step left records a mismatch.
// transport_open records its arguments and returns open_result (1 unless
// set): 1 connects and passes over a drops step the client met on the last
// connection (one it did not meet stays for the new connection); 0 prints "Time out occurred." as a
// refused connection does; 2 prints nothing. Unread bytes stay in the
// script across connections. transport_close records the call, returns 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::fake_transport {

// Empties the script and everything recorded; the open result becomes 1.
void reset();

void server_sends(std::string_view bytes);
void server_expects(std::string_view bytes);
void server_drops();
void server_stalls();
// server_expects(command) then server_sends(reply).
void server_replies(std::string_view command, std::string_view reply);

// What every later transport_open returns: 1, 0 or 2.
void set_open_result(int result);
// A peer that answers with its sends steps whatever the client says (the
// fuzz targets' servers), its script holding no expects step: until
// reset(), the client's bytes are only recorded in sent(), and no departure
// from the script is recorded. A drops step still fails sends and reads.
void ignore_what_the_client_sends();

struct OpenCall {
  std::string host;
  uint32_t address = 0;
  uint16_t port = 0;
};
const std::vector<OpenCall>& opens();
int closes();

// Every byte the client sent, as the server received it, over all
// connections; and the same split after each LF (a last piece without LF
// is included).
const std::string& sent();
std::vector<std::string> sent_lines();

// One text per departure from the script; empty while the client keeps to it.
const std::vector<std::string>& mismatches();
// True when every sends step was read to its end, every expects step met
// and every stalls step played. A drops step need not be reached.
bool finished();

}  // namespace korvan::fake_transport
