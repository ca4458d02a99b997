// Covers: transport/inetbios/inetbios_transport.cc transport/inetbios/inetbios_calls.cc
// The InetBIOS build's transport over an interface that answers with the
// input: a session opens, reads lines, sends one and closes, and every
// request block the transport hands the connection service comes back with
// a status, a count and (for a receive) data taken from the input. The
// interface writes no more than the room the block offers, but may report
// any count, as a broken resident program could. When the first input
// byte is odd, a name module is loaded too and the host is opened by name:
// the name service answers with a status byte and the four address bytes.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/dos/interrupts.h"
#include "platform/inetbios/emulator.h"
#include "platform/inetbios/inet_records.h"
#include "transport/transport.h"
#include "transport/transport_shared.h"

namespace {

using inetbios::InetRequestBlock;

korvan::fuzz::Input* g_answers = nullptr;

// The connection service: status, little-endian count, then for a
// receive the data bytes. An input that has run out gives status 60.
void answer(dos::Registers& r) {
  uint8_t* bytes = dos::far_span(dos::FarPtr{r.bx, r.es}, InetRequestBlock::kSize);
  if (bytes == nullptr) __builtin_trap();  // the transport passed no block
  korvan::fuzz::Input& in = *g_answers;
  InetRequestBlock block = InetRequestBlock::decode(bytes);
  const uint16_t room = block.length;
  if (in.empty()) {
    block.status = inetbios::kStatusTimeout;
  } else {
    block.status = int8_t(in.byte() % 4 == 0 ? in.byte() : 0);
    block.length = in.u16();
    if (block.command == inetbios::kCommandReceive) {
      const std::string_view data = in.rest().substr(0, std::min<size_t>(room, block.length));
      if (!data.empty() && !dos::far_write(block.buffer, data.data(), data.size()))
        __builtin_trap();
      for (size_t i = 0; i < data.size(); ++i) in.byte();
    }
  }
  block.encode(bytes);
}

// The name service: status byte (0: found), then the address.
void answer_name(dos::Registers& r) {
  uint8_t* bytes = dos::far_span(dos::FarPtr{r.bx, r.es}, inetbios::InetNameRequest::kSize);
  if (bytes == nullptr) __builtin_trap();  // the transport passed no request
  korvan::fuzz::Input& in = *g_answers;
  if (r.ah() != inetbios::kNameLookup ||
      dos::far_span(dos::decode_far(bytes + inetbios::InetNameRequest::kName), 1) == nullptr) {
    __builtin_trap();  // a lookup always names the host's text
  }
  r.ax = in.byte();
  for (int i = 0; i < 4; ++i) bytes[i] = in.byte();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  (void)home;
  // The INET header at 0 (the name service's entry), the NAME header at 24,
  // the connection service at 48.
  static uint8_t memory[64] = {};
  static dos::FarRegion region(memory, sizeof memory);
  static const bool bound = [] {
    inetbios::write_module_header(memory + 24, dos::FarPtr{}, inetbios::kNameModule);
    dos::bind_handler(region.at(0), answer_name);
    dos::bind_handler(region.at(48), answer);
    return true;
  }();
  (void)bound;
  fuzz::Input in(data, size);
  const bool by_name = in.byte() & 1;
  inetbios::write_module_header(memory, by_name ? region.at(24) : dos::FarPtr{},
                                inetbios::kInetModule);
  dos::set_vector(inetbios::kDefaultVector, region.at(0));
  dos::set_vector(inetbios::kDefaultVector + 1, region.at(48));

  g_answers = &in;
  if (transport_open("pop.example.jp", by_name ? 0 : 0x0100007F, 110) == 1) {
    // A count beyond the bytes written hands out whatever the buffer held:
    // the reading stops once a whole receive buffer and two more pieces
    // have come (its last byte, a refill and an over-long line fit in),
    // rather than after tens of kilobytes of such bytes.
    constexpr int kBytesRead = kReceiveBuffer + 2 * kTransportLineLimit;
    char line[kTransportLineBuffer];
    for (int lines = 0, bytes = 0; lines < 64 && bytes < kBytesRead; ++lines) {
      const int n = transport_read_line(line);
      if (n <= 0) break;
      bytes += n;
      if (size_t(n) >= kTransportLineBuffer || line[n] != '\0') __builtin_trap();
      (void)transport_line_continues();
    }
    transport_send_text("QUIT\n");
    transport_close();
  }
  g_answers = nullptr;
  return 0;
}
