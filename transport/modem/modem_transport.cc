#include "transport/modem/modem_transport.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/console_io.h"
#include "client/format.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/text_fields.h"
#include "platform/console/console.h"
#include "platform/dos/sjis.h"
#include "platform/serial/line_wait.h"
#include "transport/line_piece.h"
#include "transport/modem/dial_script.h"
#include "transport/modem/serial_settings.h"
#include "transport/modem/text_matcher.h"
#include "transport/transport.h"
#include "transport/transport_shared.h"

namespace korvan {
namespace {

constexpr uint8_t kCtrlX = 0x18;
constexpr int kChunkSize = 1500;
constexpr int kWorkLine = 256;
constexpr int kOwnLineLimit = 255;

ModemLink link;
SerialDriverOps ops;
int16_t port_number = 0;
bool port_open = false;
char work_line[kWorkLine];

uint8_t chunk[kChunkSize];
int chunk_index = 0;
int chunk_count = 0;
LinePieceReader line_reader;

// The carrier was seen on since the port opened; it was lost (or the line
// hung up), which fails every wait until the port is opened anew.
bool carrier_seen = false;
bool carrier_lost = false;
bool line_gone = false;
// The hang-up section runs.
bool hanging_up = false;

// The next send carries a password; the next line read is its echo.
bool secret_send = false;
bool secret_echo = false;

void (*stop_hook)() = nullptr;
void (*test_driver)(SerialDriverOps*) = nullptr;
bool (*test_idle)() = nullptr;

bool is_none(const char* section) {
  return section[0] == '\0' || strcasecmp(section, message(msg::kNoneWord)) == 0;
}

bool is_aux_driver() {
  const int16_t t = serial_settings.driver_type;
  return t != kDriverPc98 && t != kDriverPcat && t != kDriverFbios;
}

// Nothing was received: blocks until a byte, a key or a line change comes.
void idle() {
  if (test_idle != nullptr) {
    if (!test_idle()) line_gone = true;
    return;
  }
  if (serial_driver_wait(serial_settings.driver_type, port_number, true, serial::kForever) ==
      serial::Wake::kHangup)
    line_gone = true;
}

// Waits while the send queue makes room or drains; a key ends it. A
// driver under test has no machine behind it: a short sleep of the clock.
void pause_for_room() {
  if (test_driver != nullptr) {
    serial::wait_line_or_key(nullptr, serial::clock().now_ms() + 10);
    return;
  }
  if (serial_driver_wait(serial_settings.driver_type, port_number, false, serial::kForever) ==
      serial::Wake::kHangup)
    line_gone = true;
}

// The line is still there: false once the carrier dropped after being on,
// or the line hung up (message 212 the first time).
bool line_alive() {
  if (carrier_lost) return false;
  if (!line_gone && test_idle == nullptr) {
    serial::SerialPort* line = serial_driver_line(serial_settings.driver_type, port_number);
    if (line != nullptr && line->hung_up()) line_gone = true;
  }
  if (!line_gone) {
    if (hanging_up) return true;
    if (ops.carrier(port_number) != 0) {
      carrier_seen = true;
      return true;
    }
    if (!carrier_seen) return true;
  }
  carrier_lost = true;
  put_crlf();
  put_message_format(msg::kModemError, 1, {"NO CARRIER"});
  return false;
}

// Every pass of a wait: 1 go on; 0 the wait fails.
bool pass_ok() { return check_emergency_stop() == 0 && line_alive(); }

[[noreturn]] void emergency_stop() {
  hang_up(false);
  if (stop_hook != nullptr) stop_hook();
  put_crlf();
  put_text("Emergency stop.", 1);
  console::flush();
  std::exit(1);
}

void trace_text(const char* text) {
  if (link.debug_trace) put_text(text, 0);
}
void trace_end() {
  if (link.debug_trace) put_crlf();
}

// Hands one byte to the driver, waiting while it refuses for want of room.
bool put_waiting(uint8_t b) {
  while (ops.put_byte(port_number, b) != 0) {
    if (!pass_ok()) return false;
    pause_for_room();
  }
  return true;
}

bool wait_queue_empty() {
  while (ops.tx_pending(port_number) != 0) {
    if (!pass_ok()) return false;
    pause_for_room();
  }
  return true;
}

// Sends staged bytes (escaped in escape mode), tracing each; the count
// handed to the driver, -1 when a wait failed.
int send_piece(const char* bytes, int length, bool escapes, bool masked) {
  if (!line_alive() || !wait_queue_empty()) return -1;
  int count = 0;
  for (int i = 0; i < length; ++i) {
    const uint8_t b = uint8_t(bytes[i]);
    if (escapes && b != 0 && std::strchr(serial_settings.escape_chars, b) != nullptr) {
      if (!put_waiting('\\')) return -1;
      ++count;
    }
    if (!put_waiting(b)) return -1;
    if (link.debug_trace) masked ? put_char('*') : trace_char(b);
    ++count;
  }
  return count;
}

struct ReadContext {
  bool masked;
};

int next_byte(void*) { return modem_transport_get_byte(); }

void trace_received(void* context, uint8_t b) {
  if (!link.debug_trace) return;
  static_cast<ReadContext*>(context)->masked ? put_char('*') : trace_char(b);
}

// One line into `buffer`, at most `limit` bytes in a piece. The notice of an
// over-long line names `notice_bytes`; the core's 1000-byte limit (`wide`)
// writes a CR LF before it.
int read_line_limited(char* buffer, int limit, int notice_bytes, bool wide) {
  ReadContext context{secret_echo};
  secret_echo = false;
  trace_text("(recv)");
  bool over_long = false;
  const int n =
      line_reader.read(buffer, {limit, true}, next_byte, &context, trace_received, &over_long);
  if (over_long) {
    if (wide) put_crlf();
    put_message_format(msg::kLineTooLong, 1, {notice_bytes});
  } else if (n > 0) {
    trace_end();
  }
  return n;
}

int read_own_line() {
  return read_line_limited(work_line, kOwnLineLimit, kOwnLineLimit + 1, false);
}

const char* line_end_text(int mode) {
  switch (mode & 3) {
    case 1:
      return "\r";
    case 2:
      return "\n";
    case 3:
      return "\r\n";
    default:
      return "";
  }
}

std::string target_of(const char* host, uint32_t address) {
  if (address == 0) return host;
  return format_text("%u.%u.%u.%u", {unsigned(address & 0xFF), unsigned((address >> 8) & 0xFF),
                                     unsigned((address >> 16) & 0xFF), unsigned(address >> 24)});
}

// The failure end of an open: Ctrl-D to the shell, then the hang-up.
int fail_open() {
  if (!link.gateway_active && !carrier_lost) {
    wait_one_second();
    modem_transport_send_text("\x04");
  }
  hang_up(!carrier_lost);
  link.line_up = false;
  return 0;
}

int gateway_request(const std::string& target, uint16_t port) {
  const std::string request = format_text("open %s %u 1\n", {target, unsigned(port)});
  if (modem_transport_send_text(request.c_str()) == 0) return 0;
  if (read_own_line() == 0 || read_own_line() == 0) return 0;
  if (strncasecmp(work_line, "Connect", 7) == 0) return 1;
  std::string answer = work_line;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  put_text("Response: ", 0);
  put_outside_text(answer, 1);
  return 0;
}

int connect_command(const std::string& target, uint16_t port) {
  if (serial_settings.escape_chars[0] != '\0') link.escape_mode = true;
  const std::string command =
      format_text(message(msg::kConnectCommand), {target, int(port)}) + "\n";
  if (modem_transport_send_text(command.c_str()) == 0) return 0;
  if (serial_option(kCommandEcho) && read_own_line() == 0) return 0;
  return 1;
}

// The shell's exit dialogue: 1 done, 0 a send, wait or read failed.
int exit_dialogue() {
  wait_one_second();
  wait_one_second();
  if (modem_transport_send_text("\n") == 0) return 0;
  wait_one_second();
  const std::string exit_command = std::string(message(msg::kExitCommand)) + "\n";
  if (modem_transport_send_text(exit_command.c_str()) == 0) return 0;
  if (serial_option(kCommandEcho)) {
    if (!wait_for_text(message(msg::kExitCommand))) return 0;
    if (read_own_line() == 0) return 0;
  }
  return 1;
}

}  // namespace

ModemLink& modem_link() { return link; }

void set_emergency_stop_hook(void (*hook)()) { stop_hook = hook; }

void mark_secret_line() { secret_send = true; }

int open_serial_port() {
  SerialPortParams params{};
  params.baud = serial_settings.baud;
  params.rx_size = 4096;
  params.tx_size = 1024;
  params.data_bits = serial_settings.data_bits;
  params.stop_bits = serial_settings.stop_bits;
  params.parity = serial_settings.parity;
  params.baud_rate_factor = 16;
  params.flow_control = serial_settings.flow_control;
  if (serial_settings.driver_type == kDriverFbios && params.flow_control != 0) {
    params.flow_control = 1;
  }
  if (test_driver != nullptr) {
    test_driver(&ops);
  } else {
    select_serial_driver(&ops, serial_settings.driver_type);
  }
  port_number = serial_settings.port;
  carrier_seen = carrier_lost = line_gone = false;
  if (ops.open(port_number, &params) != 0) return 0;
  port_open = true;
  return 1;
}

void drain_send_queue() {
  while (ops.tx_pending(port_number) != 0 && !line_gone) {
    if (serial_settings.flow_control == 2 && ops.dsr(port_number) == 0) break;
    if (console::key_waiting()) {
      console::skip_key();
      break;
    }
    pause_for_room();
  }
}

void close_port_keeping_lines() {
  if (!port_open) return;
  ops.close(port_number);
  port_open = false;
}

void hang_up(bool run_section) {
  if (!port_open) return;
  if (run_section && !is_none(serial_settings.hangup_section)) {
    // The section drops the carrier itself (ATH0): that fails none of its
    // waits.
    hanging_up = true;
    run_dial_script(serial_settings.hangup_section);
    hanging_up = false;
  }
  wait_one_second();
  drain_send_queue();
  ops.set_dtr(port_number, 0);
  ops.set_rts(port_number, 0);
  ops.close(port_number);
  port_open = false;
  link.line_up = false;
}

int read_serial_chunk(uint8_t* buffer, int size) {
  for (;;) {
    int waiting;
    while ((waiting = ops.rx_count(port_number)) == 0) {
      if (!pass_ok()) return -1;
      idle();
    }
    int stored = 0;
    for (int i = 0; i < waiting && stored < size; ++i) {
      const int b = ops.get_byte(port_number);
      if (b < 0) break;
      if (b == 0) continue;  // a NUL never reaches the reader
      buffer[stored++] = uint8_t(b);
    }
    if (stored > 0) return stored;
    // Only NULs: the auxiliary device woke for a key or a line change.
    if (!pass_ok()) return -1;
  }
}

int modem_transport_get_byte() {
  if (chunk_index < chunk_count) return chunk[chunk_index++];
  if (!port_open) return -1;
  chunk_index = chunk_count = 0;
  const int n = read_serial_chunk(chunk, kChunkSize);
  if (n < 0) {
    put_text("receive error", 1);
    return -1;
  }
  chunk_count = n;
  chunk_index = 1;
  return chunk[0];
}

int modem_transport_read_line(char* buffer) {
  if (serial_settings.driver_type == kDriverAux) {
    return read_line_limited(buffer, kOwnLineLimit, kOwnLineLimit + 1, false);
  }
  return read_line_limited(buffer, kTransportLineLimit, kTransportLineLimit, true);
}

int modem_transport_line_continues() { return line_reader.continues() ? 1 : 0; }

int modem_transport_send_text(const char* text) {
  if (!port_open) return 0;
  const bool masked = secret_send;
  secret_send = false;
  if (masked) secret_echo = true;
  trace_text("(send)");
  const int mode = link.gateway_active ? 3 : serial_settings.line_end;
  int count = 0;
  const int staged = send_staged(
      text,
      [&](const char* bytes, int length) {
        const int sent = send_piece(bytes, length, link.escape_mode, masked);
        if (sent < 0) return 0;
        count += sent;
        return length;
      },
      line_end_text(mode));
  trace_end();
  return staged == 0 ? 0 : count;
}

int send_raw_text(const char* text) {
  if (!port_open) return 0;
  trace_text("(send)");
  const int sent = send_piece(text, int(std::strlen(text)), false, false);
  trace_end();
  return sent < 0 ? 0 : sent;
}

namespace {

// The next byte for a wait that reads byte by byte: what a line read left
// in the receive chunk comes first (a prompt that arrived with the lines
// before it is never lost), then the driver's. 0 when nothing is waiting;
// *waiting tells whether anything was.
int next_waiting_byte(bool* waiting) {
  if (chunk_index < chunk_count) {
    *waiting = true;
    return chunk[chunk_index++];
  }
  *waiting = ops.rx_count(port_number) != 0;
  return *waiting ? ops.get_byte(port_number) : 0;
}

// One pass of a byte-by-byte wait: the next byte 1..255 (traced), 0 when
// none came (after blocking when nothing was waiting), -1 when the wait
// fails.
int wait_pass_byte() {
  bool waiting = false;
  const int b = next_waiting_byte(&waiting);
  if (!pass_ok()) return -1;
  if (b <= 0) {
    if (!waiting) idle();
    return 0;
  }
  if (link.debug_trace) trace_char(uint8_t(b));
  return b;
}

// Ends a framed wait in the trace.
void trace_frame_end(const char* text) {
  if (!link.debug_trace) return;
  put_crlf();
  put_text(text, 1);
}

}  // namespace

int wait_for_text(const char* text) {
  if (link.debug_trace) put_text(format_text("(wait \"%s\")", {text}), 1);
  TextMatcher matcher(text);
  for (;;) {
    const int b = wait_pass_byte();
    if (b < 0) return 0;
    if (b > 0 && matcher.feed(uint8_t(b))) {
      trace_frame_end("(End of wait)");
      return 1;
    }
  }
}

int read_result_code(char* buffer) {
  if (link.debug_trace) put_text("(wait result code)", 1);
  int n = 0;
  for (;;) {
    const int b = wait_pass_byte();
    if (b < 0) return 0;
    if (b == 0 || b == '\r') continue;
    if (b == '\n') {
      if (n == 0) continue;
      buffer[n] = '\0';
      trace_frame_end("(End of result code)");
      return 1;
    }
    // The rest of an over-long result line is not stored.
    if (n < kWorkLine - 1) buffer[n++] = char(b);
  }
}

int send_modem_command(const char* command, char* result) {
  wait_one_second();
  put_text(command, 0);
  put_message(msg::kKeyPrompt, 0);
  const std::string line = std::string(command) + "\r\n";
  if (send_raw_text(line.c_str()) != 0 && wait_for_text(command) && read_result_code(work_line)) {
    copy_field_text(result, work_line, kWorkLine - 1);
    put_outside_text(result, 1);
    return 1;
  }
  std::strcpy(result, "USER ABORT");
  put_text(result, 1);
  return 0;
}

void wait_one_second() { serial::sleep_until(serial::clock().now_ms() + 1000); }

void trace_char(uint8_t b) {
  if (b == '\n') {
    put_text("[LF]", 0);
  } else if (b == '\r') {
    put_text("[CR]", 0);
  } else if (b < 0x20 || b == 0x7F) {
    // Control bytes from the line never reach the terminal as they are.
    put_char('^');
    put_char(uint8_t(b ^ 0x40));
  } else {
    put_char(b);
  }
}

int check_emergency_stop() {
  if (!console::key_waiting()) return 0;
  const uint8_t key = console::read_key();
  if ((key == kEscKey && link.esc_may_abort) || key == kCtrlX) {
    put_crlf();
    put_message(msg::kGiveUpQuestion, 0);
    const uint8_t answer = wait_for_key("yn");
    if (answer != 'y') return 0;
    if (key == kCtrlX) emergency_stop();
    return 1;
  }
  // The second byte of an extended key or a double-byte character goes too.
  if ((key == 0 || dos::is_sjis_lead(key)) && console::key_waiting()) console::read_key();
  return 0;
}

int remote_login() {
  put_message(msg::kLoggingIn, 0);
  const bool own_account = serial_settings.login_user[0] != '\0';
  const char* user = own_account ? serial_settings.login_user : g_settings.user_name;
  const char* password = own_account ? serial_settings.login_password : g_settings.pop_password;
  for (int attempt = 1;; ++attempt) {
    if (modem_transport_send_text("\n") == 0) return 0;
    wait_one_second();
    if (modem_transport_send_text("\n") == 0) return 0;
    if (!wait_for_text(message(msg::kLoginPrompt))) return 0;
    put_char('.');
    wait_one_second();
    put_char('.');
    if (modem_transport_send_text((std::string(user) + "\n").c_str()) == 0) return 0;
    if (!wait_for_text(message(msg::kPasswordPrompt))) return 0;
    put_char('.');
    wait_one_second();
    put_char('.');
    std::string line = std::string(password) + "\n";
    mark_secret_line();
    const int sent = modem_transport_send_text(line.c_str());
    explicit_bzero(line.data(), line.size());
    // A failed send or read ends the login; their contents are not tested.
    if (sent == 0 || read_own_line() == 0 || read_own_line() == 0) return 0;
    const char* refusal = message(msg::kLoginRefused);
    if (strncasecmp(work_line, refusal, std::strlen(refusal)) == 0) {
      if (serial_settings.login_retries >= attempt) continue;
      put_crlf();
      put_message(msg::kLoginRefused, 1);
      return 0;
    }
    break;
  }
  if (!is_none(serial_settings.after_login_section) &&
      !run_dial_script(serial_settings.after_login_section)) {
    return 0;
  }
  if (!wait_for_text(serial_settings.shell_prompt)) return 0;
  put_message(msg::kLoggedIn, 1);
  return 1;
}

int modem_transport_open(const char* host, uint32_t address, uint16_t port) {
  link.esc_may_abort = true;
  link.escape_mode = false;
  link.gateway_active = serial_option(kGatewayMode);
  // Bytes left from the last connection are not the new server's.
  chunk_index = chunk_count = 0;
  line_reader.reset();
  secret_send = secret_echo = false;
  const std::string target = target_of(host, address);
  if (!link.line_up) {
    link.debug_trace = false;
    if (!open_serial_port()) {
      put_message(msg::kSerialPortNotOpened, 1);
      return 0;
    }
    if (!is_none(serial_settings.dial_section) && !run_dial_script(serial_settings.dial_section)) {
      hang_up(false);
      return 2;
    }
    if (!link.gateway_active && !remote_login()) return fail_open();
    link.line_up = true;
  } else if (!line_alive()) {
    return fail_open();
  }
  const int connected =
      link.gateway_active ? gateway_request(target, port) : connect_command(target, port);
  if (!connected) return fail_open();
  if (!link.debug_trace) link.esc_may_abort = false;
  return 1;
}

int modem_transport_close() {
  link.esc_may_abort = true;
  link.escape_mode = false;
  if (!port_open) {
    link.line_up = false;
    return 1;
  }
  bool ok = !carrier_lost;
  if (ok && link.keep_line) {
    if (link.gateway_active) {
      link.line_up = true;
      return 1;
    }
    wait_one_second();
    wait_one_second();
    ok = modem_transport_send_text("\n") != 0;
    if (ok) {
      wait_one_second();
      // The auxiliary device always reports a byte waiting: nothing to drain.
      while (ok && !is_aux_driver() && ops.rx_count(port_number) != 0) {
        ok = check_emergency_stop() == 0;
        if (ok) {
          const int b = ops.get_byte(port_number);
          if (link.debug_trace && b >= 0) trace_char(uint8_t(b));
        }
      }
    }
    if (ok) {
      link.line_up = true;
      return 1;
    }
  } else if (ok) {
    if (!link.gateway_active) ok = exit_dialogue() != 0;
    if (ok) {
      ops.rx_flush(port_number);
      hang_up(true);
      link.line_up = false;
      return 1;
    }
  }
  // The dialogue failed or the line is gone: hang up all the same.
  if (!link.gateway_active && !carrier_lost) {
    wait_one_second();
    modem_transport_send_text("\x04");
  }
  hang_up(!carrier_lost);
  link.keep_line = false;
  link.line_up = false;
  return 1;
}

void hang_up_line_left_up() {
  if (!port_open) return;
  link.keep_line = false;
  modem_transport_close();
}

int transport_open(const char* host, uint32_t address, uint16_t port) {
  return modem_transport_open(host, address, port);
}
int transport_close() { return modem_transport_close(); }
int transport_get_byte() { return modem_transport_get_byte(); }
int transport_read_line(char* buffer) { return modem_transport_read_line(buffer); }
int transport_line_continues() { return modem_transport_line_continues(); }
int transport_send_text(const char* text) { return modem_transport_send_text(text); }

namespace modem_testing {
void set_driver(void (*fill)(SerialDriverOps* ops)) { test_driver = fill; }
void set_idle(bool (*idle_hook)()) { test_idle = idle_hook; }
void reset() {
  link = ModemLink{};
  port_open = false;
  chunk_index = chunk_count = 0;
  line_reader.reset();
  carrier_seen = carrier_lost = line_gone = false;
  secret_send = secret_echo = false;
  stop_hook = nullptr;
}
}  // namespace modem_testing

}  // namespace korvan
