#include "transport/modem/pc98_serial_driver.h"

#include "platform/serial/machine.h"

namespace korvan {
namespace {

using serial::hw::disable;
using serial::hw::enable;
using serial::hw::inp;
using serial::hw::outp;

constexpr int kChannels = 3;

SerialChannelState g_channels[kChannels];
uint32_t g_last_baud[kChannels];

struct ChannelConstants {
  int16_t command_port, data_port, interrupt_control_port, signal_port;
  uint8_t rx_on, off, tx_on, tx_off;
};
constexpr ChannelConstants kConstants[kChannels] = {
    {0x32, 0x30, 0x37, 0x33, 0x01, 0x00, 0x05, 0x04},
    {0xB3, 0xB1, 0xB0, 0xB0, 0x01, 0x00, 0x04, 0x00},
    {0xBB, 0xB9, 0xB2, 0xB2, 0x01, 0x00, 0x04, 0x00},
};

struct Level {
  uint8_t vector, mask;
};
// Vector and mask bit of an extension channel by the level its board
// reports in bits 1-0.
constexpr Level kLevels[2][4] = {
    {{0x0B, 0x08}, {0x0D, 0x20}, {0x0E, 0x40}, {0x11, 0x02}},
    {{0x0B, 0x08}, {0x12, 0x04}, {0x14, 0x10}, {0x15, 0x20}},
};

// 8251 command and status bits.
constexpr uint8_t kTxEnable = 0x01;
constexpr uint8_t kDtr = 0x02;
constexpr uint8_t kErrorReset = 0x10;
constexpr uint8_t kRts = 0x20;
constexpr uint8_t kTxReady = 0x01;
constexpr uint8_t kRxReady = 0x02;
constexpr uint8_t kTxEmpty = 0x04;
constexpr uint8_t kParity = 0x08;
constexpr uint8_t kOverrun = 0x10;
constexpr uint8_t kFraming = 0x20;
constexpr uint8_t kDsr = 0x80;
constexpr uint8_t kCtsOff = 0x40;  // signal port, set while CTS is inactive
constexpr uint8_t kDcdOff = 0x20;

bool slave_vector(uint8_t v) { return v >= 0x10; }
uint16_t mask_port(uint8_t v) { return slave_vector(v) ? 0x0A : 0x02; }

SerialChannelState* record(int16_t channel) {
  return channel >= 0 && channel < kChannels ? &g_channels[channel] : nullptr;
}

void pc98_io_wait() {
  for (int i = 0; i < 3; ++i) inp(0x5F);
}

void write_command_shadow(SerialChannelState& c) { outp(c.command_port, c.command_shadow); }

void pc98_start_transmit(int16_t channel);

const ChannelLines kLines = {&SerialChannelState::command_shadow, kDtr, kRts, write_command_shadow,
                             pc98_start_transmit};
using Common = CommonChannelOps<g_channels, kChannels, kLines>;

void pc98_start_transmit(int16_t channel) {
  SerialChannelState* c = record(channel);
  if (!c || !c->rx_buffer) return;
  if (c->command_shadow & kTxEnable) return;  // the interrupt keeps it going
  uint8_t need = c->dsr_required | kTxReady;
  if ((inp(c->command_port) & need) != need) return;
  if (inp(c->signal_port) & kCtsOff) return;
  if (!channel_has_next(*c)) return;
  disable();
  c->command_shadow |= kTxEnable;
  write_command_shadow(*c);
  outp(c->data_port, uint8_t(channel_take_next(*c, nullptr)));
  enable();
}

bool dsr_present(const SerialChannelState& c) {
  return c.dsr_required == 0 || (inp(c.command_port) & c.dsr_required) == c.dsr_required;
}

void pc98_receive_interrupt(SerialChannelState& c, uint8_t status) {
  uint8_t b = inp(c.data_port);
  bool error = status & (kParity | kOverrun | kFraming);
  if (error) {
    outp(c.command_port, c.command_shadow | kErrorReset);
    if (status & kParity) ++c.parity_error_count;
    if (status & kOverrun) ++c.overrun_error_count;
    if (status & kFraming) ++c.framing_error_count;
  }
  channel_receive(c, b, error, kLines);
  // An XOFF leaves at once, in this interrupt: with the transmitter idle
  // it would wait for the main flow's next call, and a busy main flow
  // would let the peer overrun the ring.
  if (c.pending_xoff && !(c.command_shadow & kTxEnable)) {
    c.command_shadow |= kTxEnable;
    write_command_shadow(c);
  }
}

void pc98_transmit_interrupt(SerialChannelState& c) {
  int b = channel_take_next(c, dsr_present);
  if (b >= 0) {
    outp(c.data_port, uint8_t(b));
  } else {
    c.command_shadow &= uint8_t(~kTxEnable);
    write_command_shadow(c);
  }
  c.tx_served = 1;
}

// Switches the transmit-ready interrupt off and on again (the receive
// interrupt stays on, as open left it).
void rearm_transmit_interrupt(const SerialChannelState& c) {
  const auto port = uint16_t(c.interrupt_control_port);
  if (port == 0x37) {
    outp(port, c.tx_interrupt_off);
    outp(port, c.tx_interrupt_on);
  } else {
    outp(port, c.rx_interrupt_on);
    outp(port, uint8_t(c.rx_interrupt_on | c.tx_interrupt_on));
  }
}

void pc98_service_channel(int16_t channel) {
  SerialChannelState& c = g_channels[channel];
  if (slave_vector(c.vector)) {
    outp(0x08, 0x20);
    outp(0x08, 0x0B);  // the next read gives the in-service register
    if (inp(0x08) == 0) outp(0x00, 0x20);
  } else {
    outp(0x00, 0x20);
  }
  c.tx_served = 0;
  for (;;) {
    uint8_t status = inp(c.command_port);
    if (status & kRxReady) {
      pc98_receive_interrupt(c, status);
      continue;
    }
    // One transmit step per interrupt. The 8251 is double-buffered, so
    // TxRDY is back almost as soon as the byte is written: the loop leaves
    // once its step ran instead of reading the status for ever.
    if ((c.command_shadow & kTxEnable) && (status & kTxReady) && !c.tx_served) {
      pc98_transmit_interrupt(c);
      continue;
    }
    // Leaving with the transmitter ready and enabled holds the request up,
    // and the controller takes a request by its rising edge: no interrupt
    // would come again (a byte that went straight to the shift register
    // has its TxRDY back at once). The transmit interrupt off and on again
    // makes that edge, so the next step runs in the next interrupt; a
    // byte received meanwhile holds the request up through it, so it is
    // served here first.
    if ((c.command_shadow & kTxEnable) && (status & kTxReady)) {
      rearm_transmit_interrupt(c);
      if (inp(c.command_port) & kRxReady) continue;
    }
    return;
  }
}

void pc98_interrupt_ch0() { pc98_service_channel(0); }
void pc98_interrupt_ch1() { pc98_service_channel(1); }
void pc98_interrupt_ch2() { pc98_service_channel(2); }
void (*const kEntries[kChannels])() = {pc98_interrupt_ch0, pc98_interrupt_ch1, pc98_interrupt_ch2};

uint8_t mode_byte(const SerialPortParams& p) {
  uint8_t m;
  switch (p.data_bits) {
    case 5:
      m = 0x00;
      break;
    case 6:
      m = 0x04;
      break;
    case 7:
      m = 0x08;
      break;
    default:
      m = 0x0C;
  }
  m |= p.stop_bits == 2 ? 0xC0 : p.stop_bits == 15 ? 0x80 : 0x40;
  m |= p.parity == 1 ? 0x10 : p.parity == 2 ? 0x30 : 0x00;
  m |= p.baud_rate_factor == 1 ? 0x01 : p.baud_rate_factor == 64 ? 0x03 : 0x02;
  return m;
}

int16_t pc98_dsr_on(int16_t channel) {
  SerialChannelState* c = record(channel);
  return c && c->rx_buffer ? int16_t(inp(c->command_port) & kDsr) : 0;
}

int16_t pc98_cts_on(int16_t channel) {
  SerialChannelState* c = record(channel);
  return c && c->rx_buffer && !(inp(c->signal_port) & kCtsOff) ? 1 : 0;
}

int16_t pc98_carrier_on(int16_t channel) {
  SerialChannelState* c = record(channel);
  return c && c->rx_buffer && !(inp(c->signal_port) & kDcdOff) ? 1 : 0;
}

int16_t pc98_tx_pending(int16_t channel) {
  SerialChannelState* c = record(channel);
  if (!c || !c->rx_buffer) return 0;
  pc98_start_transmit(channel);
  if (c->tx_used != 0) return int16_t(c->tx_used);
  return (inp(c->command_port) & kTxEmpty) ? 0 : 1;
}

}  // namespace

const SerialChannelState* pc98_channel(int16_t channel) { return record(channel); }

int16_t pc98_open(int16_t channel, const SerialPortParams* p) {
  SerialChannelState* cp = record(channel);
  if (!cp || !channel_open_rings(*cp, *p)) return -1;
  SerialChannelState& c = *cp;
  const ChannelConstants& k = kConstants[channel];
  c.command_port = k.command_port;
  c.data_port = k.data_port;
  c.interrupt_control_port = k.interrupt_control_port;
  c.signal_port = k.signal_port;
  c.rx_interrupt_on = k.rx_on;
  c.interrupts_off = k.off;
  c.tx_interrupt_on = k.tx_on;
  c.tx_interrupt_off = k.tx_off;
  if (channel == 0) {
    c.vector = 0x0C;
    c.pic_mask = 0x10;
  } else {
    const Level& l = kLevels[channel - 1][inp(c.interrupt_control_port) & 3];
    c.vector = l.vector;
    c.pic_mask = l.mask;
  }
  channel_reset_flow(c, p->flow_control, kDsr);
  pc98_set_baud(channel, p->baud);
  for (uint8_t v : {0x00, 0x00, 0x00, 0x40}) {
    outp(c.command_port, v);
    pc98_io_wait();
  }
  c.saved_vector = dos::get_vector(c.vector);
  dos::set_vector(c.vector, channel_entry(channel, kEntries[channel]));
  outp(c.command_port, mode_byte(*p));
  pc98_io_wait();
  c.command_shadow = 0x26;
  outp(c.command_port, 0x36);
  pc98_io_wait();
  if (channel == 0) {
    outp(c.interrupt_control_port, c.tx_interrupt_on);
    outp(c.interrupt_control_port, c.rx_interrupt_on);
  } else {
    outp(c.interrupt_control_port, c.rx_interrupt_on | c.tx_interrupt_on);
  }
  disable();
  uint16_t mp = mask_port(c.vector);
  outp(mp, inp(mp) & uint8_t(~c.pic_mask));
  enable();
  return 0;
}

void pc98_set_baud(int16_t channel, uint32_t baud) {
  if (channel != 0) return;  // the extension channels' rate is the board's
  if (baud == 0) baud = g_last_baud[0];
  if (baud == 0) return;
  uint32_t base = (inp(0x42) & 0x20) ? 124800 : 153600;
  g_last_baud[0] = baud;
  uint16_t divisor = uint16_t(base / baud);
  outp(0x77, divisor == 3 ? 0xB4 : 0xB6);
  pc98_io_wait();
  outp(0x75, uint8_t(divisor));
  pc98_io_wait();
  outp(0x75, uint8_t(divisor >> 8));
}

void pc98_close(int16_t channel) {
  SerialChannelState* cp = record(channel);
  if (!cp || !cp->rx_buffer) return;
  SerialChannelState& c = *cp;
  disable();
  uint16_t mp = mask_port(c.vector);
  outp(mp, inp(mp) | c.pic_mask);
  enable();
  outp(c.interrupt_control_port, c.tx_interrupt_off);
  outp(c.interrupt_control_port, c.interrupts_off);
  dos::set_vector(c.vector, c.saved_vector);
  channel_close_rings(c);
}

void init_pc98_driver_table(SerialDriverOps* ops) {
  *ops = SerialDriverOps{pc98_open,
                         Common::set_dtr,
                         Common::set_rts,
                         pc98_dsr_on,
                         pc98_cts_on,
                         pc98_set_baud,
                         Common::get_byte,
                         Common::put_byte,
                         Common::rx_count,
                         Common::rx_flush,
                         Common::tx_free,
                         pc98_tx_pending,
                         pc98_close,
                         Common::parity_errors,
                         Common::overrun_errors,
                         Common::framing_errors,
                         Common::clear_errors,
                         pc98_carrier_on};
}

}  // namespace korvan
