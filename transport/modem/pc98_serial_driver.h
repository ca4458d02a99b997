// The PC-98 serial driver: the built-in i8251A (channel 0, clocked by
// counter 2 of the 8253, vector 0x0C) and the two i8251A channels of an
// extension board (channels 1 and 2, on the interrupt level the board
// reports), interrupt-driven over the rings of serial_channel.h.
#pragma once

#include <cstdint>

#include "transport/modem/serial_channel.h"
#include "transport/modem/serial_driver.h"

namespace korvan {

// Programs channel 0 to 2 and starts it: 0, or -1 for another channel or
// ring sizes the static rings cannot hold.
int16_t pc98_open(int16_t channel, const SerialPortParams* params);
// Rate of channel 0 through the 8253 (0: the last rate again); the
// extension channels run at their board's rate and ignore it.
void pc98_set_baud(int16_t channel, uint32_t baud);
// Masks the interrupt, switches the channel's interrupts off and puts the
// vector back; the 8251, DTR and RTS stay as they are. Nothing for a
// channel that is not open.
void pc98_close(int16_t channel);

// The record of a channel (tests look at it), or null out of range.
const SerialChannelState* pc98_channel(int16_t channel);

}  // namespace korvan
