/*
 * Fills a SerialDriverOps table with the functions of the chosen driver and supplies two of the
 * drivers itself. The serial BIOS functions load a register set, issue the call through bios() and
 * turn the returned registers into the table's results; the auxiliary functions go to one device
 * and ignore the port number. Slots a driver has no use for get constant stubs, so a caller needs
 * no null checks. No state is kept here: open ports live in the layers below, so a wait looks its
 * line up afresh each time.
 */
#include "transport/modem/serial_driver.h"

#include <cstring>

#include "platform/serial/machine.h"
#include "platform/serial/serial_bios.h"
#include "transport/modem/serial_settings.h"

namespace korvan {
namespace {

using serial::BiosRegs;

BiosRegs bios(uint8_t fn, int16_t port, uint8_t dl = 0, uint8_t* block = nullptr) {
  BiosRegs r;
  r.ah = fn;
  r.al = uint8_t(port);
  r.dx = dl;
  r.block = block;
  serial::serial_bios_int9b(r);
  return r;
}

int16_t none(int16_t) { return 0; }
int16_t one(int16_t) { return 1; }
int16_t none_on(int16_t, int16_t) { return 0; }
void nothing(int16_t) {}
void no_baud(int16_t, uint32_t) {}

// Serial BIOS.

int16_t fbios_set_lines(int16_t port, int16_t on) {
  // 0x22 raises DTR and RTS together and 0 drops both, so this function sits in the set_dtr slot
  // and set_rts is a stub.
  bios(8, port, on ? 0x22 : 0);
  return 0;
}

int16_t fbios_open(int16_t port, const SerialPortParams* p) {
  if (port < 0 || port >= serial::kBiosPorts) return -1;
  uint8_t block[serial::kBiosBlockSize];
  // Function 4 loads the block first, so function 3 later writes back the BIOS's own values with
  // only bytes 0 and 1 changed.
  if (bios(4, port, 0, block).ah != 0) return -1;
  bios(2, port);
  uint8_t flags = p->data_bits == 8 ? 0x01 : 0x00;
  // 1200 baud, 8 data bits, odd parity, 1 stop bit and flow control 4 give 0x01 + 0x02 + 0x10 =
  // 0x13 and rate code 2. Any non-zero flow control sets the same 0x10.
  flags |= p->parity == 1 ? 0x02 : p->parity == 2 ? 0x06 : 0x04;
  if (p->stop_bits == 2) flags |= 0x08;
  if (p->flow_control != 0) flags |= 0x10;
  static constexpr uint32_t kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
  int code = -1;
  for (int i = 0; i < 7; ++i)
    if (kRates[i] == p->baud) code = i;
  // A rate outside the table, such as 38400, is refused, but function 2 has already closed the
  // port by then.
  if (code < 0) return -1;
  block[0] = flags;
  block[1] = uint8_t(code);
  if (bios(3, port, 0, block).ah != 0) return -1;
  if (bios(1, port).ah != 0) return -1;
  fbios_set_lines(port, 1);
  return 0;
}

int16_t fbios_dsr_on(int16_t port) { return (bios(9, port).bh & 0x80) ? 1 : 0; }
int16_t fbios_cts_on(int16_t port) { return (bios(9, port).bl & 0x02) ? 1 : 0; }
int16_t fbios_carrier_on(int16_t port) { return (bios(9, port).bh & 0x40) ? 1 : 0; }

int16_t fbios_get_byte(int16_t port) {
  BiosRegs r = bios(6, port);
  return r.ah != 0 ? -1 : int16_t(r.dl());
}

int16_t fbios_put_byte(int16_t port, int16_t b) {
  return bios(7, port, uint8_t(b)).ah != 0 ? -1 : 0;
}

int16_t fbios_rx_count(int16_t port) { return int16_t(bios(5, port).dx); }

void fbios_rx_flush(int16_t port) {
  while (fbios_rx_count(port) != 0) fbios_get_byte(port);
}

int16_t fbios_tx_pending(int16_t port) { return int16_t(bios(0x10, port).dx); }
void fbios_close(int16_t port) { bios(2, port); }

// DOS auxiliary device.

// The device's tty is opened (raw) here rather than at the first byte, so
// nothing the peer sends early is echoed by the tty; a device that is not
// mapped or cannot be opened refuses the open.
int16_t aux_open(int16_t, const SerialPortParams*) { return serial::aux_port() ? 0 : -1; }

// Blocks until a character comes; a key or a hang-up ends the wait with a
// NUL, which the line reader drops, so the keyboard is looked at.
int16_t aux_get_byte(int16_t) {
  int b = serial::dos_aux_input();
  return b < 0 ? 0 : int16_t(b);
}

int16_t aux_put_byte(int16_t, int16_t b) {
  serial::dos_aux_output(uint8_t(b));
  return 0;
}

int16_t aux_carrier(int16_t) {
  serial::SerialPort* p = serial::aux_port();
  return p && !p->hung_up() && (p->lines() & serial::kDcd) ? 1 : 0;
}

}  // namespace

// tx_free is the constant 1 here, so only the result of put_byte tells whether a byte was taken.
void init_fbios_driver_table(SerialDriverOps* ops) {
  *ops =
      SerialDriverOps{fbios_open, fbios_set_lines,  none_on,         fbios_dsr_on,   fbios_cts_on,
                      no_baud,    fbios_get_byte,   fbios_put_byte,  fbios_rx_count, fbios_rx_flush,
                      one,        fbios_tx_pending, fbios_close,     none,           none,
                      none,       nothing,          fbios_carrier_on};
}

// rx_count is the constant 1, so a caller that asks first goes on to get_byte, which blocks until
// a byte, a key or a hang-up.
void init_aux_driver_table(SerialDriverOps* ops) {
  *ops = SerialDriverOps{aux_open,     none_on,      none_on, one,     one,     no_baud,
                         aux_get_byte, aux_put_byte, one,     nothing, one,     none,
                         nothing,      one,          one,     one,     nothing, aux_carrier};
}

serial::SerialPort* serial_driver_line(int16_t driver_type, int16_t port) {
  switch (driver_type) {
    case kDriverPc98:
    case kDriverPcat:
      return nullptr;
    case kDriverFbios:
      return serial::serial_bios_port(port);
    default:
      return serial::aux_port();
  }
}

serial::Wake serial_driver_wait(int16_t driver_type, int16_t port, bool for_data,
                                uint64_t deadline_ms) {
  if (driver_type == kDriverPc98 || driver_type == kDriverPcat)
    return serial::hw::idle_wait(deadline_ms);
  // How long a wait that no event ends sleeps before the caller looks again.
  constexpr uint64_t kPollMs = 10;
  serial::SerialPort* line = for_data ? serial_driver_line(driver_type, port) : nullptr;
  // With no line to watch, only a key could end the wait early, so the deadline is shortened,
  // never extended: at 1000 ms a deadline of 5000 becomes 1010, while 1004 stays.
  if (line == nullptr) {
    const uint64_t soon = serial::clock().now_ms() + kPollMs;
    if (soon < deadline_ms) deadline_ms = soon;
  }
  return serial::wait_line_or_key(line, deadline_ms);
}

int select_serial_driver(SerialDriverOps* ops, int16_t driver_type) {
  switch (driver_type) {
    case kDriverPc98:
      init_pc98_driver_table(ops);
      break;
    case kDriverPcat:
      init_pcat_driver_table(ops);
      break;
    case kDriverFbios:
      init_fbios_driver_table(ops);
      break;
    default:
      init_aux_driver_table(ops);
      break;
  }
  return 0;
}

}  // namespace korvan
