/*
 * Dispatches register-style calls onto tty ports and gives blocking byte input and output on the
 * auxiliary device. serial_bios_int9b() looks for an injected fault, then checks the port number,
 * then the function; functions 1 to 4 manage the port and its parameter block, and the data and
 * line functions need a started port. Ports, blocks and faults live in function-local statics, so
 * they carry over from call to call. The auxiliary port is a separate object, kept until
 * aux_close().
 */
#include "platform/serial/serial_bios.h"

#include <poll.h>

#include <array>
#include <cstring>
#include <memory>

#include "platform/serial/line_wait.h"

namespace serial {
namespace {

// Indexed by the rate code in block byte 1, so the order is part of the interface: code 5 is 9600.
constexpr uint32_t kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};

struct BiosPort {
  std::unique_ptr<SerialPort> port;
  std::array<uint8_t, kBiosBlockSize> block{};
  bool block_set = false;
};

std::array<BiosPort, kBiosPorts>& bios_ports() {
  static std::array<BiosPort, kBiosPorts> ports;
  return ports;
}

std::array<uint8_t, 256>& faults() {
  static std::array<uint8_t, 256> f{};
  return f;
}

std::unique_ptr<SerialPort>& aux() {
  static std::unique_ptr<SerialPort> p;
  return p;
}

// The block a port has before anyone set one: eight data bits, no parity,
// one stop bit, 9600 bps.
void default_block(BiosPort& p) {
  if (p.block_set) return;
  p.block.fill(0);
  p.block[0] = 0x05;
  p.block[1] = 5;
  p.block_set = true;
}

}  // namespace

bool bios_block_format(const uint8_t* block, LineFormat* f) {
  if (block[1] >= std::size(kRates)) return false;
  f->baud = kRates[block[1]];
  f->data_bits = (block[0] & 0x01) ? 8 : 7;
  // Bit 1 turns parity on and bit 2 makes it even, so the default flags 0x05, with bit 2 alone,
  // mean no parity.
  switch (block[0] & 0x06) {
    case 0x02:
      f->parity = Parity::kOdd;
      break;
    case 0x06:
      f->parity = Parity::kEven;
      break;
    default:
      f->parity = Parity::kNone;
      break;
  }
  f->stop_bits = (block[0] & 0x08) ? 2 : 1;
  f->flow = (block[0] & 0x10) ? Flow::kRtsCts : Flow::kNone;
  return true;
}

void serial_bios_int9b(BiosRegs& r) {
  uint8_t fn = r.ah;
  // Comes before the port check, so a fault answers for any port number and touches neither port
  // nor block.
  if (faults()[fn] != 0) {
    r.ah = faults()[fn];
    return;
  }
  if (r.al >= kBiosPorts) {
    r.ah = 0x80;
    return;
  }
  BiosPort& p = bios_ports()[r.al];
  default_block(p);
  r.ah = 0;
  switch (fn) {
    case 1: {
      LineFormat f;
      if (!bios_block_format(p.block.data(), &f)) {
        r.ah = 4;
        return;
      }
      // Starting a port that is already open keeps its tty and just applies the block again.
      if (!p.port) {
        OpenStatus st;
        p.port = open_com(r.al + 1, &st);
        if (!p.port) {
          r.ah = 3;
          return;
        }
      }
      if (!p.port->set_format(f)) r.ah = 4;
      return;
    }
    case 2:
      p.port.reset();
      return;
    case 3: {
      LineFormat f;
      if (!r.block || !bios_block_format(r.block, &f)) {
        r.ah = 4;
        return;
      }
      // The tty must take the format before the block is stored, so a refusal leaves the old block
      // in place.
      if (p.port && !p.port->set_format(f)) {
        r.ah = 4;
        return;
      }
      std::memcpy(p.block.data(), r.block, kBiosBlockSize);
      return;
    }
    case 4:
      if (!r.block) {
        r.ah = 4;
        return;
      }
      std::memcpy(r.block, p.block.data(), kBiosBlockSize);
      return;
    default:
      break;
  }
  // Tested before the port is: function 0x0A gives 0x80 even on a port that is not started, not 2.
  if (fn != 5 && fn != 6 && fn != 7 && fn != 8 && fn != 9 && fn != 0x10) {
    r.ah = 0x80;
    return;
  }
  if (!p.port) {
    r.ah = 2;
    return;
  }
  SerialPort& s = *p.port;
  switch (fn) {
    case 5:
      // DX holds 16 bits, so a larger count is reported as 0xFFFF.
      r.dx = uint16_t(s.rx_count() > 0xFFFF ? 0xFFFF : s.rx_count());
      break;
    case 6: {
      int b = s.read_byte();
      if (b < 0) {
        r.ah = 1;
      } else {
        // Replaces DL and leaves DH as the caller had it.
        r.dx = uint16_t((r.dx & 0xFF00) | b);
      }
      break;
    }
    case 7:
      if (s.write_byte(r.dl()) != 0) r.ah = 1;
      break;
    case 8:
      s.set_output_lines(uint8_t(((r.dl() & 0x02) ? kDtr : 0) | ((r.dl() & 0x20) ? kRts : 0)));
      break;
    case 9: {
      uint8_t l = s.lines();
      r.bh = uint8_t(((l & kDsr) ? 0x80 : 0) | ((l & kDcd) ? 0x40 : 0) | ((l & kRi) ? 0x20 : 0));
      r.bl = (l & kCts) ? 0x02 : 0;
      break;
    }
    case 0x10:
      r.dx = uint16_t(s.tx_pending() > 0xFFFF ? 0xFFFF : s.tx_pending());
      break;
  }
}

SerialPort* serial_bios_port(int port) {
  if (port < 0 || port >= kBiosPorts) return nullptr;
  return bios_ports()[port].port.get();
}

void serial_bios_reset() {
  // Destroying the port restores and closes its tty; clearing block_set makes default_block() fill
  // the block again on the next call.
  for (auto& p : bios_ports()) {
    p.port.reset();
    p.block_set = false;
  }
  faults().fill(0);
}

void serial_bios_fail(uint8_t fn, uint8_t ah) { faults()[fn] = ah; }

SerialPort* aux_port() {
  auto& p = aux();
  if (!p) {
    std::string path, lines;
    if (!aux_device_path(&path, &lines)) return nullptr;
    OpenStatus st;
    p = SerialPort::open_path(path, lines, &st);
  }
  return p.get();
}

void aux_close() { aux().reset(); }

int dos_aux_input() {
  SerialPort* p = aux_port();
  if (!p) return -1;
  for (;;) {
    int b = p->read_byte();
    if (b >= 0) return b;
    Wake w = wait_line_or_key(p, kForever);
    if (w == Wake::kKey || w == Wake::kHangup || w == Wake::kDeadline) return -1;
    // A line change with carrier still up goes round the loop to read again.
    if (w == Wake::kLines && !(p->lines() & kDcd)) return -1;  // carrier lost
  }
}

bool dos_aux_output(uint8_t b) {
  SerialPort* p = aux_port();
  if (!p) return false;
  for (;;) {
    if (p->write_byte(b) == 0) return true;
    if (p->hung_up()) return false;
    // The one-second limit brings the loop back to hung_up() even when the tty does not become
    // writable.
    struct pollfd f = {p->fd(), POLLOUT, 0};
    ::poll(&f, 1, 1000);
  }
}

}  // namespace serial
