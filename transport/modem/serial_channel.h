// The channel record, the two static rings and the flow rules the two
// interrupt-driven serial drivers (PC-98 and PC/AT) share.
//
// The interrupt side fills the receive ring and drains the send ring; the
// main flow does the opposite, with interrupts disabled only around the
// few stores that move its own index and count. Ring positions are
// free-running 16-bit indices ANDed with the ring's mask.
//
// Receive flow: at three quarters full the peer is stopped (DTR or RTS
// dropped, or XOFF queued, and XOFF queued again for every byte that comes
// while ten or fewer places are left); once a read leaves a quarter or less
// it is let go. A byte that finds the ring full is lost. A byte with a line
// error is stored as data and never taken for XON or XOFF.
#pragma once

#include <cstdint>

#include "platform/dos/interrupts.h"
#include "transport/modem/serial_driver.h"

namespace korvan {

struct SerialChannelState {
  uint8_t* rx_buffer;  // non-null exactly while the channel is open
  uint8_t* tx_buffer;
  uint16_t rx_size;
  uint16_t rx_mask;
  uint16_t rx_xoff_again;
  uint16_t tx_size;
  uint16_t tx_mask;
  uint16_t tx_limit;
  uint16_t rx_tail;
  uint16_t rx_head;
  uint16_t rx_used;
  uint16_t tx_head;
  uint16_t tx_tail;
  uint16_t tx_used;
  uint16_t rx_low_water;
  uint16_t rx_high_water;
  uint16_t parity_error_count;
  uint16_t overrun_error_count;
  uint16_t framing_error_count;
  dos::FarPtr saved_vector;
  int16_t command_port;            // PC-98
  int16_t data_port;               // PC-98
  int16_t base_port;               // PC/AT
  int16_t interrupt_control_port;  // PC-98
  int16_t signal_port;             // PC-98
  int16_t flow_control;            // 0 none, 1 XON/XOFF, 2 DTR/DSR, 4 RTS/CTS
  int16_t tx_held;
  int16_t xoff_sent;
  int16_t tx_served;  // PC-98
  uint8_t pending_xon;
  uint8_t pending_xoff;
  uint8_t command_shadow;           // PC-98
  uint8_t modem_control_shadow;     // PC/AT
  uint8_t interrupt_enable_shadow;  // PC/AT
  uint8_t dsr_required;
  uint8_t vector;
  uint8_t rx_interrupt_on;   // PC-98
  uint8_t interrupts_off;    // PC-98
  uint8_t tx_interrupt_on;   // PC-98
  uint8_t tx_interrupt_off;  // PC-98
  uint8_t pic_mask;
  // The lines (of the shadow) that the receive flow dropped: only these
  // are raised again by a read, never one the caller dropped.
  uint8_t flow_dropped;
};

constexpr uint16_t kRxRingSize = 4096;
constexpr uint16_t kTxRingSize = 1024;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// Where a driver keeps DTR and RTS and how it writes them to its chip.
struct ChannelLines {
  uint8_t SerialChannelState::*shadow;
  uint8_t dtr;
  uint8_t rts;
  void (*write_shadow)(SerialChannelState& c);
  void (*start_transmit)(int16_t channel);
};

// Takes the static rings at the sizes of `p`: false (nothing changed) when
// a size is not a power of two from 16 up to the ring's own size.
bool channel_open_rings(SerialChannelState& c, const SerialPortParams& p);
// Flow state from the open parameters; `dsr_bits` is the chip's DSR status
// bit, required before every byte with DTR/DSR flow.
void channel_reset_flow(SerialChannelState& c, int16_t flow_control, uint8_t dsr_bits);
void channel_close_rings(SerialChannelState& c);

// The next received byte (0 to 255), or -1 when none is waiting; lets the
// peer go again once a quarter or less of the ring is held.
int16_t channel_get_byte(SerialChannelState& c, const ChannelLines& lines);
// 0 queued, -1 when the send queue is at its limit; starts the transmitter.
int16_t channel_put_byte(SerialChannelState& c, int16_t channel, int16_t b,
                         const ChannelLines& lines);
// Raises (on) or drops DTR or RTS (`bit` of the shadow) for the caller.
void channel_set_line(SerialChannelState& c, const ChannelLines& lines, uint8_t bit, int16_t on);
void channel_rx_flush(SerialChannelState& c, const ChannelLines& lines);
int16_t channel_tx_free(SerialChannelState& c, int16_t channel, const ChannelLines& lines);

// The interrupt side: one received byte, after the driver counted its
// line errors (`line_error`).
void channel_receive(SerialChannelState& c, uint8_t b, bool line_error, const ChannelLines& lines);
// True when a flow byte waits or data may go (the peer has not held us).
bool channel_has_next(const SerialChannelState& c);
// Takes what goes out next: a queued XOFF, else a queued XON, else a data
// byte when the peer has not held us and `data_ok` (null: always) allows;
// -1 when nothing may go.
int channel_take_next(SerialChannelState& c, bool (*data_ok)(const SerialChannelState& c));

// The table entries that both drivers fill alike, over a driver's
// `Count` records and its lines. A channel out of range, or not open,
// gives -1 from get_byte and put_byte and 0 from the rest.
template <SerialChannelState* Records, int Count, const ChannelLines& Lines>
struct CommonChannelOps {
  static SerialChannelState* record(int16_t ch) {
    return ch >= 0 && ch < Count ? &Records[ch] : nullptr;
  }
  static int16_t set_line(int16_t ch, uint8_t bit, int16_t on) {
    SerialChannelState* c = record(ch);
    if (c && c->rx_buffer) channel_set_line(*c, Lines, bit, on);
    return 0;
  }
  static int16_t set_dtr(int16_t ch, int16_t on) { return set_line(ch, Lines.dtr, on); }
  static int16_t set_rts(int16_t ch, int16_t on) { return set_line(ch, Lines.rts, on); }
  static int16_t get_byte(int16_t ch) {
    SerialChannelState* c = record(ch);
    return c ? channel_get_byte(*c, Lines) : -1;
  }
  static int16_t put_byte(int16_t ch, int16_t b) {
    SerialChannelState* c = record(ch);
    return c ? channel_put_byte(*c, ch, b, Lines) : -1;
  }
  static int16_t rx_count(int16_t ch) {
    SerialChannelState* c = record(ch);
    if (!c || !c->rx_buffer) return 0;
    Lines.start_transmit(ch);
    return int16_t(c->rx_used);
  }
  static void rx_flush(int16_t ch) {
    if (SerialChannelState* c = record(ch)) channel_rx_flush(*c, Lines);
  }
  static int16_t tx_free(int16_t ch) {
    SerialChannelState* c = record(ch);
    return c ? channel_tx_free(*c, ch, Lines) : 0;
  }
  static int16_t parity_errors(int16_t ch) {
    SerialChannelState* c = record(ch);
    return c ? int16_t(c->parity_error_count) : 0;
  }
  static int16_t overrun_errors(int16_t ch) {
    SerialChannelState* c = record(ch);
    return c ? int16_t(c->overrun_error_count) : 0;
  }
  static int16_t framing_errors(int16_t ch) {
    SerialChannelState* c = record(ch);
    return c ? int16_t(c->framing_error_count) : 0;
  }
  static void clear_errors(int16_t ch) {
    if (SerialChannelState* c = record(ch))
      c->parity_error_count = c->overrun_error_count = c->framing_error_count = 0;
  }
};

// The far address of interrupt entry `slot` (0 to 7), with `isr` bound
// there to run when the vector holding the address is raised.
dos::FarPtr channel_entry(int slot, void (*isr)());

}  // namespace korvan
