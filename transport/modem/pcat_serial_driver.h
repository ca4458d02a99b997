// The PC/AT serial driver: 8250-type UARTs on COM1 and COM2 (channels 0
// and 1, their bases from the BIOS data area), interrupt-driven over the
// rings of serial_channel.h.
#pragma once

#include <cstdint>

#include "transport/modem/serial_channel.h"
#include "transport/modem/serial_driver.h"

namespace korvan {

// Programs channel 0 or 1 and starts it: 0, or -1 for another channel, a
// port the BIOS data area holds no base for (nothing is written then), or
// ring sizes the static rings cannot hold.
int16_t pcat_open(int16_t channel, const SerialPortParams* params);
// Divisor 115200 / baud (0: the last rate again).
void pcat_set_baud(int16_t channel, uint32_t baud);
// Masks the interrupt, drops OUT2 (DTR and RTS stay), clears line control
// and interrupt enable and puts the vector back. Nothing when not open.
void pcat_close(int16_t channel);

const SerialChannelState* pcat_channel(int16_t channel);

}  // namespace korvan
