// The serial driver table of the modem build and the two drivers that hand
// every operation to a resident service: the serial BIOS on 0x9B and the
// DOS auxiliary device.
//
// The table is filled for one driver before every open and stays valid
// until the next filling. Every operation takes the port number first.
// Call order: select_serial_driver, open, the others, close last.
#pragma once

#include <cstdint>

#include "platform/serial/line_wait.h"

namespace korvan {

// Open parameters of a port.
struct SerialPortParams {
  uint32_t baud;
  uint16_t rx_size;  // receive ring, a power of two
  uint16_t tx_size;  // send ring, a power of two
  int16_t data_bits;
  int16_t stop_bits;  // 1 or 2 (the PC-98 ports also take 15 for 1.5)
  int16_t parity;     // 0 none, 1 odd, 2 even
  int16_t baud_rate_factor;
  int16_t flow_control;  // 0 none, 1 XON/XOFF, 2 DTR/DSR, 4 RTS/CTS
};

struct SerialDriverOps {
  int16_t (*open)(int16_t port, const SerialPortParams* params);  // 0 opened, -1 refused
  int16_t (*set_dtr)(int16_t port, int16_t on);
  int16_t (*set_rts)(int16_t port, int16_t on);
  int16_t (*dsr)(int16_t port);  // non-zero while DSR is on
  int16_t (*cts)(int16_t port);
  void (*set_baud)(int16_t port, uint32_t baud);  // 0: the last rate again
  int16_t (*get_byte)(int16_t port);              // 0..255, -1 none waiting
  int16_t (*put_byte)(int16_t port, int16_t b);   // 0 taken, -1 refused
  int16_t (*rx_count)(int16_t port);
  void (*rx_flush)(int16_t port);
  int16_t (*tx_free)(int16_t port);
  int16_t (*tx_pending)(int16_t port);  // 0 once everything left
  void (*close)(int16_t port);
  int16_t (*parity_errors)(int16_t port);
  int16_t (*overrun_errors)(int16_t port);
  int16_t (*framing_errors)(int16_t port);
  void (*clear_errors)(int16_t port);
  // Non-zero while the carrier (DCD) is on; a driver that cannot see it
  // reports it on.
  int16_t (*carrier)(int16_t port);
};

// Fills every slot for the driver of `driver_type` (0x98 PC-98, 0x49
// PC/AT, 0x46 serial BIOS, anything else the auxiliary device). Returns 0.
int select_serial_driver(SerialDriverOps* ops, int16_t driver_type);

// The tty behind an open port of the serial-BIOS or auxiliary driver
// (null for the interrupt drivers, whose lines the emulated machine holds,
// and when no tty is open there).
serial::SerialPort* serial_driver_line(int16_t driver_type, int16_t port);

// Blocks until something may have changed for the open port, a key is
// waiting, or `deadline_ms` of serial::clock() passes (serial::kForever:
// no deadline). The interrupt drivers wait in the emulated machine, which
// wakes at its chips' next deadline (a character sent or due), line data,
// a line change or a key. The others block on the port's tty when
// `for_data` and there is one; room in a send queue has no event there,
// so such a wait ends within 10 ms. kHangup once the line is gone.
serial::Wake serial_driver_wait(int16_t driver_type, int16_t port, bool for_data,
                                uint64_t deadline_ms);

void init_pc98_driver_table(SerialDriverOps* ops);
void init_pcat_driver_table(SerialDriverOps* ops);
void init_fbios_driver_table(SerialDriverOps* ops);
void init_aux_driver_table(SerialDriverOps* ops);

}  // namespace korvan
