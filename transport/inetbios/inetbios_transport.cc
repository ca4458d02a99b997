// InetBiosTransport: the five transport operations over the InetBIOS
// calling layer. One endpoint and one call per connection.
#include "transport/inetbios/inetbios_transport.h"

#include <cstring>

#include "client/console_io.h"
#include "client/message_ids.h"
#include "transport/inetbios/inetbios_calls.h"
#include "transport/transport.h"
#include "transport/transport_shared.h"

namespace korvan {
namespace {

constexpr const char* kLabel = "InetBIOS";

uint16_t endpoint_handle = 0;
uint16_t connection_id = 0;
bool connected = false;
InetAddressRecord remote;
uint8_t receive_buffer[kReceiveBuffer];
int16_t read_index = 0;
int16_t byte_count = 0;

}  // namespace

int ib_transport_open(const char* host, uint32_t address, uint16_t port) {
  endpoint_handle = 0;
  connection_id = 0;
  connected = false;
  // Bytes left unread from the last connection are not the new server's.
  read_index = 0;
  byte_count = 0;
  transport_line_reset();

  if (ib_locate().is_null()) {
    put_message_format(msg::kNetworkSoftwareMissing, 1, {kLabel});
    return 0;
  }
  if (address == 0) {
    address = ib_name_module().is_null() ? 0 : ib_resolve_name(host);
    if (address == 0) {
      put_message(msg::kHostNameUnknown, 1);
      return 0;
    }
  }
  int16_t status = ib_open(inetbios::kEndpointStream, 0, &endpoint_handle);
  if (status != 0) {
    put_message(msg::kCannotConnect, 1);
    ib_report_error("ib_open", status);
    return 0;
  }
  remote = InetAddressRecord{};
  remote.kind = inetbios::kAddressKindIpv4;
  remote.port = swap_bytes16(port);
  // Stored and resolved addresses already lie in network byte order.
  std::memcpy(remote.address, &address, 4);
  status = ib_call(endpoint_handle, remote, &connection_id);
  if (status != 0) {
    ib_close(endpoint_handle);
    ib_report_error("ib_call", status);
    return 0;
  }
  connected = true;
  return 1;
}

int ib_transport_close() {
  if (!connected) return 1;
  ib_hangup(endpoint_handle, connection_id);
  ib_close(endpoint_handle);
  connected = false;
  return 1;
}

int ib_transport_get_byte() {
  if (read_index < byte_count) return receive_buffer[read_index++];
  read_index = 0;
  byte_count = 0;
  uint16_t count = 0;
  const int16_t status =
      ib_recv(endpoint_handle, connection_id, receive_buffer, kReceiveBuffer, &count);
  if (status != 0) {
    ib_report_error("ib_recv", status);
    return -1;
  }
  if (count == 0) return -1;  // the peer closed the connection
  byte_count = int16_t(count);
  read_index = 1;
  return receive_buffer[0];
}

int ib_transport_send_text(const char* text) {
  if (text == nullptr) return 0;
  return send_staged(text, [](const char* bytes, int length) {
    // A short count is not a send: the rest is offered again until the
    // interface has taken all of it or fails.
    int done = 0;
    while (done < length) {
      uint16_t sent = 0;
      const int16_t status =
          ib_send(endpoint_handle, connection_id, reinterpret_cast<const uint8_t*>(bytes) + done,
                  uint16_t(length - done), &sent);
      if (status != 0) {
        ib_report_error("ib_send", status);
        return 0;
      }
      if (sent == 0) return 0;
      done += sent;
    }
    return done;
  });
}

int transport_open(const char* host, uint32_t address, uint16_t port) {
  return ib_transport_open(host, address, port);
}
int transport_close() { return ib_transport_close(); }
int transport_get_byte() { return ib_transport_get_byte(); }
int transport_send_text(const char* text) { return ib_transport_send_text(text); }

}  // namespace korvan
