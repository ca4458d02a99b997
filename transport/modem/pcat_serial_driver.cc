/*
 * Moves bytes between an 8250-type UART and the shared rings, partly from the interrupt and partly
 * from the main flow. Opening quiets the chip, hooks the vector, sets rate and format, and unmasks
 * the interrupt last; closing starts with the mask. In between, pcat_service_channel answers the
 * chip until nothing is pending, while callers read and queue through Common. A transmitter that
 * has run dry raises no further interrupt, so main-flow calls restart it through
 * pcat_start_transmit.
 */
#include "transport/modem/pcat_serial_driver.h"

#include "platform/serial/machine.h"

namespace korvan {
namespace {

using serial::hw::disable;
using serial::hw::enable;
using serial::hw::inp;
using serial::hw::outp;

constexpr int kChannels = 2;

SerialChannelState g_channels[kChannels];
// Survives a close, so a later open with baud 0 takes the previous rate. While it is still zero,
// pcat_set_baud leaves the divisor alone.
uint32_t g_last_baud[kChannels];

// Register offsets and bits.
constexpr int kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6;
constexpr uint8_t kDtr = 0x01;
constexpr uint8_t kRts = 0x02;
// On a PC this output gates the UART's interrupt line to the controller; without it no interrupt
// arrives, whatever the enable register says.
constexpr uint8_t kOut2 = 0x08;
constexpr uint8_t kDlab = 0x80;
constexpr uint8_t kErrors = 0x0E;
constexpr uint8_t kOverrun = 0x02, kParity = 0x04, kFraming = 0x08;
constexpr uint8_t kHoldingEmpty = 0x20;
// Set only when the shift register is empty too, whereas kHoldingEmpty already allows the next
// byte while one is still being sent.
constexpr uint8_t kTxEmpty = 0x40;
constexpr uint8_t kCts = 0x10, kDsr = 0x20, kDcd = 0x80;
constexpr uint16_t kPicCommand = 0x20, kPicMask = 0x21;

SerialChannelState* record(int16_t channel) {
  return channel >= 0 && channel < kChannels ? &g_channels[channel] : nullptr;
}

// An open channel: its registers may be touched. A channel that is not
// open may hold no base, or a stale one.
SerialChannelState* programmed(int16_t channel) {
  SerialChannelState* c = record(channel);
  return c && c->rx_buffer ? c : nullptr;
}

uint16_t reg(const SerialChannelState& c, int offset) { return uint16_t(c.base_port + offset); }

void write_modem_control(SerialChannelState& c) { outp(reg(c, kMcr), c.modem_control_shadow); }

void pcat_start_transmit(int16_t channel);

const ChannelLines kLines = {&SerialChannelState::modem_control_shadow, kDtr, kRts,
                             write_modem_control, pcat_start_transmit};
using Common = CommonChannelOps<g_channels, kChannels, kLines>;

// Gives an idle transmitter its first byte; the holding-register interrupt then fetches the rest.
// It asks for a fully empty transmitter, so it does not cut into a burst that is already running.
// CTS is tested here only, not in the interrupt path.
void pcat_start_transmit(int16_t channel) {
  SerialChannelState* c = record(channel);
  if (!c || !c->rx_buffer) return;
  if (!(inp(reg(*c, kLsr)) & kTxEmpty)) return;
  if (c->dsr_required && (inp(reg(*c, kMsr)) & c->dsr_required) != c->dsr_required) return;
  if (!(inp(reg(*c, kMsr)) & kCts)) return;
  if (!channel_has_next(*c)) return;
  // The interrupt side takes from the same ring, so the take and the write must not be split by
  // it.
  disable();
  outp(reg(*c, kData), uint8_t(channel_take_next(*c, nullptr)));
  enable();
}

bool dsr_present(const SerialChannelState& c) {
  return c.dsr_required == 0 || (inp(reg(c, kMsr)) & c.dsr_required) == c.dsr_required;
}

void pcat_receive_interrupt(SerialChannelState& c) {
  // Status is read before data because the error bits belong to the byte now waiting, and reading
  // the status register clears them.
  uint8_t status = inp(reg(c, kLsr));
  uint8_t b = inp(reg(c, kData));
  bool error = status & kErrors;
  if (status & kParity) ++c.parity_error_count;
  if (status & kOverrun) ++c.overrun_error_count;
  if (status & kFraming) ++c.framing_error_count;
  channel_receive(c, b, error, kLines);
  // An XOFF leaves at once when the transmitter is free: waiting for the
  // main flow's next call would let a busy main flow overrun the ring.
  if (c.pending_xoff && (inp(reg(c, kLsr)) & kHoldingEmpty)) {
    outp(reg(c, kData), c.pending_xoff);
    c.pending_xoff = 0;
  }
}

void pcat_transmit_interrupt(SerialChannelState& c) {
  // dsr_present is asked for data bytes only, so a queued XON or XOFF passes without it. With -1
  // nothing is written and the burst ends until the main flow starts it again.
  int b = channel_take_next(c, dsr_present);
  if (b >= 0) outp(reg(c, kData), uint8_t(b));
}

void pcat_service_channel(int16_t channel) {
  SerialChannelState& c = g_channels[channel];
  enable();
  // Loops until the chip reports nothing pending: the controller reacts to edges, and a source
  // left waiting would hold the line up with no new edge to follow.
  for (;;) {
    switch (inp(reg(c, kIir))) {
      case 0x00:
        // Reading the modem status register is what clears this source.
        inp(reg(c, kMsr));
        break;
      case 0x02:
        pcat_transmit_interrupt(c);
        break;
      case 0x04:
      case 0x06:
        pcat_receive_interrupt(c);
        break;
      default:
        // Interrupts go off before the end-of-interrupt command, so the same level cannot enter
        // again before this routine has returned.
        disable();
        outp(kPicCommand, 0x20);
        return;
    }
  }
}

void pcat_interrupt_ch0() { pcat_service_channel(0); }
void pcat_interrupt_ch1() { pcat_service_channel(1); }
void (*const kEntries[kChannels])() = {pcat_interrupt_ch0, pcat_interrupt_ch1};
constexpr int kEntrySlot = 3;  // after the PC-98 driver's three

// Builds the line control byte, with 8 data bits for values other than 5, 6 and 7. For 7 bits,
// parity 2 and one stop bit: 0x02 | 0x18 = 0x1A. Stop values 2 and 15 share one bit, which the
// chip takes as 1.5 stop bits when there are 5 data bits.
uint8_t line_control(const SerialPortParams& p) {
  uint8_t v = p.data_bits == 5 ? 0x00 : p.data_bits == 6 ? 0x01 : p.data_bits == 7 ? 0x02 : 0x03;
  if (p.stop_bits == 2 || p.stop_bits == 15) v |= 0x04;
  v |= p.parity == 1 ? 0x08 : p.parity == 2 ? 0x18 : 0x00;
  return v;
}

// Gives the masked bit itself, so CTS on reads as 16 and DSR on as 32, not 1.
int16_t modem_status(int16_t channel, uint8_t bit) {
  SerialChannelState* c = programmed(channel);
  return c ? int16_t(inp(reg(*c, kMsr)) & bit) : 0;
}

int16_t pcat_dsr_on(int16_t channel) { return modem_status(channel, kDsr); }
int16_t pcat_cts_on(int16_t channel) { return modem_status(channel, kCts); }
int16_t pcat_carrier_on(int16_t channel) { return modem_status(channel, kDcd) ? 1 : 0; }

int16_t pcat_tx_pending(int16_t channel) {
  SerialChannelState* c = record(channel);
  if (!c || !c->rx_buffer) return 0;
  pcat_start_transmit(channel);
  if (c->tx_used != 0) return int16_t(c->tx_used);
  // The ring may be empty while the last byte is still on its way out; that counts as 1, so a
  // caller waiting for 0 does not close too early.
  return (inp(reg(*c, kLsr)) & kTxEmpty) ? 0 : 1;
}

}  // namespace

const SerialChannelState* pcat_channel(int16_t channel) { return record(channel); }

int16_t pcat_open(int16_t channel, const SerialPortParams* p) {
  SerialChannelState* cp = record(channel);
  if (!cp) return -1;
  // No port installed: its base would address the DMA controller.
  uint16_t base = serial::hw::bios_word(uint16_t(2 * channel));
  if (base == 0) return -1;
  if (!channel_open_rings(*cp, *p)) return -1;
  SerialChannelState& c = *cp;
  c.base_port = int16_t(base);
  channel_reset_flow(c, p->flow_control, kDsr);
  // Base 0x3F8 goes with IRQ 4, vector 0x0C and mask bit 0x10; other bases take IRQ 3, vector 0x0B
  // and mask bit 0x08.
  c.vector = base == 0x3F8 ? 0x0C : 0x0B;
  c.pic_mask = base == 0x3F8 ? 0x10 : 0x08;
  outp(reg(c, kMcr), 0);
  // Clears the divisor latch bit first; with it set, the next write would land in the divisor
  // instead of the interrupt enable register.
  outp(reg(c, kLcr), 0);
  outp(reg(c, kIer), 0);
  c.saved_vector = dos::get_vector(c.vector);
  dos::set_vector(c.vector, channel_entry(kEntrySlot + channel, kEntries[channel]));
  // Needs the rings and base_port already set, since it does nothing for a channel whose rx_buffer
  // is null.
  pcat_set_baud(channel, p->baud);
  outp(reg(c, kLcr), line_control(*p));
  c.interrupt_enable_shadow = 0x03;
  outp(reg(c, kIer), c.interrupt_enable_shadow);
  c.modem_control_shadow = kDtr | kRts | kOut2;
  write_modem_control(c);
  // These reads discard whatever the chip still held, a stale byte or old status, before the
  // controller lets interrupts through.
  inp(reg(c, kIir));
  inp(reg(c, kLsr));
  inp(reg(c, kData));
  inp(reg(c, kMsr));
  disable();
  outp(kPicMask, inp(kPicMask) & uint8_t(~c.pic_mask));
  enable();
  return 0;
}

void pcat_set_baud(int16_t channel, uint32_t baud) {
  SerialChannelState* c = programmed(channel);
  if (!c) return;
  if (baud == 0) baud = g_last_baud[channel];
  if (baud == 0) return;
  g_last_baud[channel] = baud;
  uint16_t divisor = uint16_t(115200 / baud);
  // While the latch bit is set, offsets 0 and 1 reach the divisor, so an interrupt here would read
  // divisor bytes as received data. For 300 baud the divisor is 384, written as 0x01 and then
  // 0x80.
  disable();
  uint8_t lcr = inp(reg(*c, kLcr));
  outp(reg(*c, kLcr), lcr | kDlab);
  outp(reg(*c, kIer), uint8_t(divisor >> 8));
  outp(reg(*c, kData), uint8_t(divisor));
  outp(reg(*c, kLcr), lcr & uint8_t(~kDlab));
  enable();
}

void pcat_close(int16_t channel) {
  SerialChannelState* cp = record(channel);
  if (!cp || !cp->rx_buffer) return;
  SerialChannelState& c = *cp;
  disable();
  outp(kPicMask, inp(kPicMask) | c.pic_mask);
  enable();
  c.modem_control_shadow &= uint8_t(~kOut2);
  write_modem_control(c);
  outp(reg(c, kLcr), 0);
  outp(reg(c, kIer), 0);
  // Put back only after the interrupt is masked, and before channel_close_rings clears
  // saved_vector.
  dos::set_vector(c.vector, c.saved_vector);
  channel_close_rings(c);
}

void init_pcat_driver_table(SerialDriverOps* ops) {
  *ops = SerialDriverOps{pcat_open,
                         Common::set_dtr,
                         Common::set_rts,
                         pcat_dsr_on,
                         pcat_cts_on,
                         pcat_set_baud,
                         Common::get_byte,
                         Common::put_byte,
                         Common::rx_count,
                         Common::rx_flush,
                         Common::tx_free,
                         pcat_tx_pending,
                         pcat_close,
                         Common::parity_errors,
                         Common::overrun_errors,
                         Common::framing_errors,
                         Common::clear_errors,
                         pcat_carrier_on};
}

}  // namespace korvan
