// PacketDriverTransport: the five transport operations over the WATTCP kit.
// All of its state is here, shared by the operations: one socket record and
// one receive buffer for the whole run.
#include "transport/wattcp/packet_driver_transport.h"

#include <cstdio>

#include "client/console_io.h"
#include "client/message_ids.h"
#include "platform/console/terminal.h"
#include "platform/wattcp/wattcp.h"
#include "transport/transport.h"
#include "transport/transport_shared.h"

namespace korvan {
namespace {

int16_t kit_started = 0;
wattcp::tcp_Socket socket_record;
uint8_t receive_buffer[kReceiveBuffer];
// How long a wait polls the socket before it sleeps, and whether the next
// wait does (see wait_and_read).
constexpr int64_t kPollingWaitNs = 200'000;
bool poll_next_wait = true;
int16_t read_index = 0;
int16_t byte_count = 0;

// Waits for received bytes and reads them: the count, 0 when the kit's wait
// failed (the reason is in *status). A server that answers within
// microseconds (on this machine or the local network) is waited for by
// polling the socket for a short while: going to sleep and being woken
// again costs about as long as its answer takes. Whether the next wait
// polls follows how long this one took, so a distant server is waited for
// asleep from its first slow answer on.
int wait_and_read(int* status) {
  const int64_t start = wattcp::monotonic_ns();
  int count = 0;
  if (poll_next_wait) {
    count = wattcp::sock_fastread_polling(&socket_record, receive_buffer, kReceiveBuffer, start,
                                          kPollingWaitNs);
    if (count > 0) return count;
  }
  if (wattcp::_ip_delay1(&socket_record, wattcp::sock_delay(), nullptr, status) != 0) return 0;
  count = wattcp::sock_fastread(&socket_record, receive_buffer, kReceiveBuffer);
  poll_next_wait = wattcp::monotonic_ns() - start <= kPollingWaitNs;
  return count;
}

}  // namespace

uint32_t parse_dotted_host_order(uint32_t stored) {
  char dotted[16];
  std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", stored & 0xFF, (stored >> 8) & 0xFF,
                (stored >> 16) & 0xFF, stored >> 24);
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
  return a << 24 | b << 16 | c << 8 | d;
}

bool packet_driver_kit_started() { return kit_started != 0; }

int transport_open(const char* host, uint32_t address, uint16_t port) {
  if (kit_started == 0) {
    wattcp::sock_init();
    kit_started = 1;
    console::ignore_interrupt_key();
  }
  // Bytes left unread from the last connection are not the new server's.
  read_index = 0;
  byte_count = 0;
  transport_line_reset();

  uint32_t kit_address;
  if (address != 0) {
    kit_address = parse_dotted_host_order(address);
  } else {
    kit_address = wattcp::resolve(host);
    if (kit_address == 0) {
      put_message(msg::kHostNameUnknown, 1);
      return 0;
    }
  }
  if (wattcp::tcp_open(&socket_record, 0, kit_address, port, nullptr) == 0) {
    put_message(msg::kCannotConnect, 1);
    return 0;
  }
  wattcp::sock_mode(&socket_record, 0);
  int status = 0;
  if (wattcp::_ip_delay0(&socket_record, wattcp::sock_delay(), nullptr, &status) != 0) {
    report_transport_status(status);
    return 0;
  }
  if (wattcp::tcp_tick(&socket_record) == 0) {
    report_transport_status(kStatusClosed);
    return 0;
  }
  return 1;
}

int transport_close() {
  wattcp::sock_close(&socket_record);
  int status = 0;
  wattcp::_ip_delay2(&socket_record, wattcp::sock_delay(), nullptr, &status);
  return 1;
}

int transport_get_byte() {
  if (read_index < byte_count) return receive_buffer[read_index++];
  // Bytes already received are taken at once; the wait is only for a reply
  // that has not come yet (or to learn why nothing comes).
  int count = wattcp::sock_fastread(&socket_record, receive_buffer, kReceiveBuffer);
  if (count <= 0) {
    int status = 0;
    count = wait_and_read(&status);
    if (status != 0) {
      report_transport_status(status);
      return -1;
    }
  }
  if (count <= 0) {
    // Nothing to hand out after all: the buffer's old first byte is stale.
    read_index = 0;
    byte_count = 0;
    report_transport_status(kStatusClosed);
    return -1;
  }
  byte_count = static_cast<int16_t>(count);
  read_index = 1;
  return receive_buffer[0];
}

int transport_send_text(const char* text) {
  if (text == nullptr) return 0;
  return send_staged(text, [](const char* bytes, int length) {
    return wattcp::sock_write(&socket_record, reinterpret_cast<const uint8_t*>(bytes), length);
  });
}

}  // namespace korvan
