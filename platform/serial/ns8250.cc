/*
 * Models the registers of a serial chip whose time is handed in by the caller. Register reads and
 * writes only change flags and latches; bytes move when advance() runs, which takes in the peer's
 * lines, then the transmitter, then the receiver when asked. The flags left by both paths meet in
 * identify(), which derives the interrupt cause afresh on each call. deadline() gives the next
 * time at which the transmitter or receiver has something due.
 */
#include "platform/serial/ns8250.h"

namespace serial::hw {
namespace {

constexpr uint64_t kUartClock = 115200;  // 1.8432 MHz / 16

uint8_t msr_lines(uint8_t peer) {
  return uint8_t(((peer & kCts) ? 0x10 : 0) | ((peer & kDsr) ? 0x20 : 0) |
                 ((peer & kRi) ? 0x40 : 0) | ((peer & kDcd) ? 0x80 : 0));
}

}  // namespace

// Has no side effects, so irq() can poll it freely; the clearing is done in read() and write().
// Each source counts only while its enable bit is set, but its flag stays pending while disabled.
uint8_t Ns8250::identify() const {
  if ((ier_ & 0x04) && lsr_errors_) return 0x06;
  if ((ier_ & 0x01) && rx_ready_) return 0x04;
  if ((ier_ & 0x02) && thre_pending_) return 0x02;
  if ((ier_ & 0x08) && (msr_ & 0x0F)) return 0x00;
  return 0x01;
}

uint8_t Ns8250::read(int offset, uint64_t) {
  bool dlab = lcr_ & 0x80;
  switch (offset) {
    case 0:
      if (dlab) return uint8_t(divisor_);
      // Only the flag drops: rbr_ keeps its byte, so a second read returns the same one.
      rx_ready_ = false;
      return rbr_;
    case 1:
      return dlab ? uint8_t(divisor_ >> 8) : ier_;
    case 2: {
      uint8_t id = identify();
      if (id == 0x02) thre_pending_ = false;
      return id;
    }
    case 3:
      return lcr_;
    case 4:
      return mcr_;
    case 5: {
      uint8_t s = lsr_errors_;
      if (rx_ready_) s |= 0x01;
      if (!tx_.hold_full) s |= 0x20;
      if (tx_.empty()) s |= 0x40;
      lsr_errors_ = 0;
      return s;
    }
    case 6: {
      uint8_t s = msr_;
      msr_ &= 0xF0;
      return s;
    }
    default:
      return scratch_;
  }
}

void Ns8250::write(int offset, uint8_t v, uint64_t) {
  bool dlab = lcr_ & 0x80;
  switch (offset) {
    case 0:
      if (dlab) {
        divisor_ = uint16_t((divisor_ & 0xFF00) | v);
        return;
      }
      // The byte waits here until advance() passes it on; another write before that replaces it.
      tx_.hold = v;
      tx_.hold_full = true;
      thre_pending_ = false;
      return;
    case 1:
      if (dlab) {
        divisor_ = uint16_t((divisor_ & 0x00FF) | v << 8);
        return;
      }
      // Enabling the holding-register interrupt while it is empty raises it.
      if ((v & 0x02) && !(ier_ & 0x02) && !tx_.hold_full) thre_pending_ = true;
      ier_ = v & 0x0F;
      return;
    case 2:
      return;  // FIFO control: the FIFO stays off
    case 3:
      lcr_ = v;
      return;
    case 4:
      mcr_ = v & 0x1F;
      return;
    case 7:
      scratch_ = v;
      return;
    default:
      return;  // line and modem status are read-only
  }
}

uint8_t Ns8250::output_lines() const {
  return uint8_t(((mcr_ & 0x01) ? kDtr : 0) | ((mcr_ & 0x02) ? kRts : 0));
}

// Fills `f` in every case; the result tells whether it describes the chip exactly. Divisor 7 gives
// 16457 with a remainder, hence false.
bool Ns8250::format(LineFormat* f) const {
  f->data_bits = 5 + (lcr_ & 0x03);
  f->stop_bits = (lcr_ & 0x04) ? 2 : 1;
  f->parity = !(lcr_ & 0x08) ? Parity::kNone : (lcr_ & 0x10) ? Parity::kEven : Parity::kOdd;
  f->flow = Flow::kNone;
  uint32_t d = divisor();
  f->baud = uint32_t(kUartClock / d);
  // 5 data bits with the stop bit flag means one and a half.
  return kUartClock % d == 0 && !((lcr_ & 0x04) && (lcr_ & 0x03) == 0);
}

uint64_t Ns8250::char_ns() const {
  int data = 5 + (lcr_ & 0x03);
  int parity = (lcr_ & 0x08) ? 1 : 0;
  // Counted in half bits so that one and a half stop bits stay whole: 8N1 is 2 * (1 + 8) + 2 = 20
  // halves, or 10 bits.
  uint32_t stop_half = !(lcr_ & 0x04) ? 2 : (lcr_ & 0x03) == 0 ? 3 : 4;
  return char_time_ns(uint32_t(2 * (1 + data + parity)) + stop_half, kUartClock, divisor());
}

bool Ns8250::advance(uint64_t now, Line* line, bool receiving, uint8_t peer_lines,
                     bool exact_time) {
  bool changed = false;
  uint8_t lines = msr_lines(peer_lines);
  // The first lines seen are a starting state, not a change, so they set no deltas.
  if (!lines_known_) {
    msr_ = lines;
    lines_known_ = true;
  } else if (lines != (msr_ & 0xF0)) {
    uint8_t diff = lines ^ (msr_ & 0xF0);
    // Ring sets its delta only when it goes away; the other three do so on either edge. Earlier
    // deltas are kept until modem status is read.
    uint8_t delta =
        uint8_t(((diff & 0x10) ? 0x01 : 0) | ((diff & 0x20) ? 0x02 : 0) |
                ((diff & 0x80) ? 0x08 : 0) | ((diff & 0x40) && !(lines & 0x40) ? 0x04 : 0));
    msr_ = uint8_t(lines | (msr_ & 0x0F) | delta);
    changed = true;
  }
  bool was_full = tx_.hold_full;
  uint64_t ct = char_ns();
  if (tx_.advance(now, ct, true, line, exact_time)) changed = true;
  // Only the step from full to empty raises this, so an idle transmitter does not raise it again
  // on each call.
  if (was_full && !tx_.hold_full) thre_pending_ = true;
  if (receiving) {
    uint8_t err = 0;
    int b = rx_.take(now, ct, line, rx_ready_, exact_time, &err);
    if (b >= 0) {
      // Must be tested before the flag is set below: it still tells whether the previous byte was
      // left unread. The new byte then replaces that one.
      if (rx_ready_) lsr_errors_ |= 0x02;
      if (err & kParityError) lsr_errors_ |= 0x04;
      if (err & kFramingError) lsr_errors_ |= 0x08;
      rbr_ = uint8_t(b);
      rx_ready_ = true;
      changed = true;
    }
  }
  return changed;
}

uint64_t Ns8250::deadline(uint64_t now, Line* line, bool receiving) const {
  uint64_t d = tx_.deadline();
  if (receiving) {
    uint64_t r = rx_.deadline(now, line);
    if (r < d) d = r;
  }
  return d;
}

}  // namespace serial::hw
