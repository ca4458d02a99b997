// PcTcpTransport: the five transport operations over the PC/TCP library.
// All of its state is here: one socket and one receive buffer for the run.
#include "transport/pctcp/pctcp_transport.h"

#include <cstring>

#include "client/console_io.h"
#include "client/message_ids.h"
#include "platform/pctcp/pctcp.h"
#include "transport/transport.h"
#include "transport/transport_shared.h"

namespace korvan {
namespace {

constexpr const char* kLabel = "PC/TCP";

// Negative means no connection, and close then returns at once. Open sets it before connecting, so
// its failure path has to set it back.
int16_t socket_descriptor = -1;
pctcp::sockaddr_in remote;
uint8_t receive_buffer[kReceiveBuffer];
// The unread bytes lie from read_index up to byte_count; when the two are equal, the next read has
// to call recv.
int16_t read_index = 0;
int16_t byte_count = 0;

}  // namespace

int pctcp_transport_open(const char* host, uint32_t address, uint16_t port) {
  // Bytes left unread from the last connection are not the new server's.
  read_index = 0;
  byte_count = 0;
  transport_line_reset();

  if (pctcp::kernel_present() == 0) {
    put_message_format(msg::kNetworkSoftwareMissing, 1, {kLabel});
    return 0;
  }
  uint8_t octets[4];
  // Only a zero address makes the host name count. A stored 0x0100007F on a little-endian machine
  // copies out as octets 127, 0, 0, 1 with no lookup.
  if (address == 0) {
    const pctcp::hostent* entry = pctcp::gethostbyname(host);
    if (entry == nullptr) {
      put_message(msg::kHostNameUnknown, 1);
      return 0;
    }
    std::memcpy(octets, entry->h_addr_list[0], 4);
  } else {
    // The stored address already lies in network byte order.
    std::memcpy(octets, &address, 4);
  }
  const int s = pctcp::socket(pctcp::kAfInet, pctcp::kSockStream, 0);
  if (s < 0) {
    put_message(msg::kCannotConnect, 1);
    return 0;
  }
  socket_descriptor = int16_t(s);
  std::memset(&remote, 0, sizeof remote);
  remote.sin_family = pctcp::kAfInet;
  remote.sin_port = pctcp::htons(port);
  std::memcpy(remote.sin_addr, octets, 4);
  if (pctcp::connect(s, &remote, pctcp::kSockAddrSize) < 0) {
    pctcp::perror("connect error");
    pctcp::soclose(s);
    // Without this, a later close would close the same descriptor a second time.
    socket_descriptor = -1;
    return 0;
  }
  return 1;
}

int pctcp_transport_close() {
  if (socket_descriptor < 0) return 1;
  if (pctcp::soclose(socket_descriptor) < 0) pctcp::perror("close error");
  socket_descriptor = -1;
  return 1;
}

int pctcp_transport_get_byte() {
  if (read_index < byte_count) return receive_buffer[read_index++];
  // Emptied before recv, so that after a failure the next call tries the socket again instead of
  // handing out old bytes.
  read_index = 0;
  byte_count = 0;
  const int n = pctcp::recv(socket_descriptor, receive_buffer, kReceiveBuffer, 0);
  if (n < 0) {
    pctcp::perror("receive error");
    return -1;
  }
  if (n == 0) return -1;  // the peer closed the connection
  byte_count = int16_t(n);
  // Byte 0 is returned right here, so reading resumes at 1; when n is 1 the buffer already counts
  // as empty.
  read_index = 1;
  return receive_buffer[0];
}

int pctcp_transport_send_text(const char* text) {
  if (text == nullptr) return 0;
  const int sent = send_staged(text, [](const char* bytes, int length) {
    // A short or failed send becomes 0, which send_staged takes as failure because it never passes
    // an empty piece.
    return pctcp::send(socket_descriptor, bytes, length, 0) == length ? length : 0;
  });
  // Empty text also gives 0, but nothing went wrong then, so no error is printed.
  if (sent == 0 && *text != '\0') pctcp::perror("send error");
  return sent;
}

int transport_open(const char* host, uint32_t address, uint16_t port) {
  return pctcp_transport_open(host, address, port);
}
int transport_close() { return pctcp_transport_close(); }
int transport_get_byte() { return pctcp_transport_get_byte(); }
int transport_send_text(const char* text) { return pctcp_transport_send_text(text); }

}  // namespace korvan
