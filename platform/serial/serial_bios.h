// The serial BIOS on software interrupt 0x9B and the DOS auxiliary device,
// over the ttys of serial_port.h.
//
// Serial BIOS: AH is the function, AL the port (0 to 4, COM1 to COM5); AH is
// 0 on return for success. Functions:
//   1  start the port: open its tty and program it from the parameter block
//   2  close the port (the tty's own settings come back; no hang-up)
//   3  set the parameter block from DS:DI (applied at once when started)
//   4  copy the parameter block to DS:DI
//   5  DX = received bytes waiting
//   6  DL = the next received byte; AH 1 when none is waiting
//   7  send DL; AH 1 when the send queue is full
//   8  DL bit 1 DTR, bit 5 RTS (0x22 raises both, 0 drops both)
//   9  BH bit 7 DSR, bit 6 DCD, bit 5 RI; BL bit 1 CTS
//   0x10  DX = bytes not yet sent
// Any other function gives AH 0x80. Functions 5 to 0x10 on a port that is
// not started give AH 2; a start whose tty is unmapped or cannot be opened
// gives AH 3, a block the tty cannot take AH 4.
//
// Parameter block, 40 bytes, of which the service reads bytes 0 and 1:
// byte 0, the line flags: bit 0 eight data bits (else seven), bits 1 and 2
// parity (0x02 odd, 0x06 even, 0x04 or 0 none), bit 3 two stop bits, bit 4
// RTS/CTS flow control; byte 1, the rate code 0 to 6 for 300, 600, 1200,
// 2400, 4800, 9600 and 19200 bps. The other bytes are kept as set.
//
// The auxiliary device is the tty of aux_device_path(), opened on first use
// and left at the rate and format the tty already has (as DOS left its
// device), only made raw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/serial/serial_port.h"

namespace serial {

constexpr size_t kBiosBlockSize = 40;
constexpr int kBiosPorts = 5;

struct BiosRegs {
  uint8_t ah = 0, al = 0;
  uint8_t bh = 0, bl = 0;
  uint16_t dx = 0;
  uint8_t* block = nullptr;  // DS:DI, kBiosBlockSize bytes, for functions 3 and 4
  uint8_t dl() const { return uint8_t(dx & 0xFF); }
};

void serial_bios_int9b(BiosRegs& r);

// The format a parameter block asks for; false for a rate code above 6.
bool bios_block_format(const uint8_t* block, LineFormat* f);

// The port behind a started serial-BIOS port, or null.
SerialPort* serial_bios_port(int port);
// Closes every serial-BIOS port (tests; also done at exit).
void serial_bios_reset();
// Makes function `fn` of the service return `ah` without doing anything
// (0 ends the fault), so tests can fail each call a driver makes.
void serial_bios_fail(uint8_t fn, uint8_t ah);

// Auxiliary input: blocks until a byte arrives and returns it (0 to 255);
// returns -1 at once when a key is waiting on the console or the line hangs
// up or cannot be opened, so the caller can look at the keyboard.
int dos_aux_input();
// Auxiliary output: waits for room and sends the byte; false when the line
// is gone or cannot be opened.
bool dos_aux_output(uint8_t b);
// The open auxiliary port (opening it), or null when it cannot be opened.
SerialPort* aux_port();
// Closes the auxiliary device; the next use opens it again.
void aux_close();

}  // namespace serial
