/*
 * Holds the ring and flow-control logic that runs on both sides of a serial interrupt. Received
 * bytes enter through channel_receive and leave through channel_get_byte; outgoing ones enter
 * through channel_put_byte and leave through channel_take_next. The two directions meet in the
 * flow state: a filling receive ring drops a line or queues an XOFF for the send side, and reads
 * undo that later. Chip access goes through the ChannelLines callbacks.
 */
#include "transport/modem/serial_channel.h"

#include "platform/serial/machine.h"

namespace korvan {
namespace {

// Only one port is open at a time, so the two drivers share these.
uint8_t g_rx_ring[kRxRingSize];
uint8_t g_tx_ring[kTxRingSize];

// A power of two lets an index be masked instead of divided. The minimum of 16 keeps the margins
// subtracted in channel_open_rings above zero: 16 - 15 leaves a send limit of 1.
bool ring_size_ok(uint16_t size, uint16_t most) {
  return size >= 16 && size <= most && (size & (size - 1)) == 0;
}

}  // namespace

// Both sizes are checked before the first store. With 4096 and 1024 the receive marks become 1024
// and 3072, XOFF repeats from 4086, and the send limit is 1009. Error counts are left as they
// were.
bool channel_open_rings(SerialChannelState& c, const SerialPortParams& p) {
  if (!ring_size_ok(p.rx_size, kRxRingSize) || !ring_size_ok(p.tx_size, kTxRingSize)) return false;
  c.rx_size = p.rx_size;
  c.rx_mask = uint16_t(p.rx_size - 1);
  c.rx_xoff_again = uint16_t(p.rx_size - 10);
  c.tx_size = p.tx_size;
  c.tx_mask = uint16_t(p.tx_size - 1);
  c.tx_limit = uint16_t(p.tx_size - 15);
  c.rx_buffer = g_rx_ring;
  c.tx_buffer = g_tx_ring;
  c.rx_tail = c.rx_head = c.rx_used = 0;
  c.tx_head = c.tx_tail = c.tx_used = 0;
  c.rx_low_water = uint16_t(p.rx_size >> 2);
  c.rx_high_water = uint16_t(c.rx_low_water * 3);
  return true;
}

void channel_reset_flow(SerialChannelState& c, int16_t flow_control, uint8_t dsr_bits) {
  c.flow_control = flow_control;
  c.tx_held = 0;
  c.xoff_sent = 0;
  c.pending_xon = 0;
  c.pending_xoff = 0;
  c.flow_dropped = 0;
  c.dsr_required = (flow_control & 2) ? dsr_bits : 0;
}

// The null rx_buffer marks the channel closed. The driver must have restored the old vector by
// now, as its only copy is cleared here.
void channel_close_rings(SerialChannelState& c) {
  c.rx_buffer = nullptr;
  c.tx_buffer = nullptr;
  c.saved_vector = dos::FarPtr{};
}

int16_t channel_get_byte(SerialChannelState& c, const ChannelLines& lines) {
  if (c.rx_buffer == nullptr || c.rx_used == 0) return -1;
  // The receive interrupt raises rx_used, so lowering it must not be interrupted or one of the two
  // changes would be lost.
  serial::hw::disable();
  uint8_t b = c.rx_buffer[c.rx_tail & c.rx_mask];
  ++c.rx_tail;
  --c.rx_used;
  serial::hw::enable();
  if (c.rx_used > c.rx_low_water) return b;
  // Let the peer go, one step per read. Only a line the flow rule dropped
  // is raised again: a DTR or RTS the caller dropped (a hang-up) stays
  // down however many bytes it reads afterwards.
  uint8_t& shadow = c.*lines.shadow;
  if (c.flow_dropped & lines.dtr) {
    c.flow_dropped &= uint8_t(~lines.dtr);
    shadow |= lines.dtr;
    lines.write_shadow(c);
  } else if (c.flow_dropped & lines.rts) {
    c.flow_dropped &= uint8_t(~lines.rts);
    shadow |= lines.rts;
    lines.write_shadow(c);
  } else if (c.xoff_sent) {
    c.xoff_sent = 0;
    // Only queued here; it goes out with the next transmit interrupt or start_transmit call.
    // Clearing xoff_sent lets the next high-water crossing queue a new XOFF.
    c.pending_xon = kXon;
  }
  return b;
}

int16_t channel_put_byte(SerialChannelState& c, int16_t channel, int16_t b,
                         const ChannelLines& lines) {
  if (c.tx_buffer == nullptr) return -1;
  if (c.tx_used >= c.tx_limit) {
    // A refused byte still starts the transmitter, so a caller that simply retries will see room
    // appear.
    lines.start_transmit(channel);
    return -1;
  }
  serial::hw::disable();
  c.tx_buffer[c.tx_head & c.tx_mask] = uint8_t(b);
  ++c.tx_head;
  ++c.tx_used;
  serial::hw::enable();
  lines.start_transmit(channel);
  return 0;
}

void channel_set_line(SerialChannelState& c, const ChannelLines& lines, uint8_t bit, int16_t on) {
  uint8_t& shadow = c.*lines.shadow;
  shadow = on ? uint8_t(shadow | bit) : uint8_t(shadow & ~bit);
  // The caller's setting takes over from the flow rule: if flow had dropped DTR and the caller now
  // drops it too, later reads leave it down.
  c.flow_dropped &= uint8_t(~bit);
  lines.write_shadow(c);
}

void channel_rx_flush(SerialChannelState& c, const ChannelLines& lines) {
  // Reads one byte at a time so the flow release steps run as well. A received 0xFF comes back as
  // 255 and does not end the loop.
  while (channel_get_byte(c, lines) != -1) {
  }
}

int16_t channel_tx_free(SerialChannelState& c, int16_t channel, const ChannelLines& lines) {
  if (c.tx_buffer == nullptr) return 0;
  // Started before the count is taken, so polling for room also keeps output moving.
  lines.start_transmit(channel);
  return int16_t(c.tx_size - c.tx_used - 1);
}

void channel_receive(SerialChannelState& c, uint8_t b, bool line_error, const ChannelLines& lines) {
  // With XON/XOFF flow these two bytes steer tx_held and never reach the ring.
  if (!line_error && (c.flow_control & 1)) {
    if (b == kXoff) {
      c.tx_held = 1;
      return;
    }
    if (b == kXon) {
      c.tx_held = 0;
      return;
    }
  }
  // A full ring skips the store but still runs the flow rule below, so the peer is told to stop
  // again.
  if (c.rx_used < c.rx_size) {
    c.rx_buffer[c.rx_head & c.rx_mask] = b;
    ++c.rx_head;
    ++c.rx_used;
  }
  if (c.flow_control == 0 || c.rx_used < c.rx_high_water) return;
  uint8_t& shadow = c.*lines.shadow;
  if (c.flow_control & 2) {
    // Recorded only if the line was up; one the caller had already dropped must not be raised by a
    // later read.
    if (shadow & lines.dtr) c.flow_dropped |= lines.dtr;
    shadow &= uint8_t(~lines.dtr);
    lines.write_shadow(c);
  } else if (c.flow_control & 4) {
    if (shadow & lines.rts) c.flow_dropped |= lines.rts;
    shadow &= uint8_t(~lines.rts);
    lines.write_shadow(c);
  } else if (!c.xoff_sent || c.rx_used >= c.rx_xoff_again) {
    c.xoff_sent = 1;
    c.pending_xoff = kXoff;
  }
}

// Does not look at DSR, so a driver must test that itself before it starts sending.
bool channel_has_next(const SerialChannelState& c) {
  return c.pending_xoff || c.pending_xon || (c.tx_used != 0 && !c.tx_held);
}

int channel_take_next(SerialChannelState& c, bool (*data_ok)(const SerialChannelState& c)) {
  // Flow bytes ignore tx_held; if both ends had stopped each other, a held-back XON would leave
  // them stuck.
  if (c.pending_xoff) {
    uint8_t b = c.pending_xoff;
    c.pending_xoff = 0;
    return b;
  }
  if (c.pending_xon) {
    uint8_t b = c.pending_xon;
    c.pending_xon = 0;
    return b;
  }
  if (c.tx_used == 0 || c.tx_held || (data_ok && !data_ok(c))) return -1;
  --c.tx_used;
  uint8_t b = c.tx_buffer[c.tx_tail & c.tx_mask];
  ++c.tx_tail;
  return b;
}

dos::FarPtr channel_entry(int slot, void (*isr)()) {
  static uint8_t code[8];
  static dos::FarRegion region(code, sizeof code);
  // Each slot is one byte of the static array, which gives every entry its own address; the mask
  // keeps the offset inside its 8 bytes.
  dos::FarPtr at = region.at(uint16_t(slot & 7));
  // Bound again at every open: a handler bound earlier may have gone with
  // a reset of the vector table.
  dos::bind_handler(at, [isr](dos::Registers&) { isr(); });
  return at;
}

}  // namespace korvan
