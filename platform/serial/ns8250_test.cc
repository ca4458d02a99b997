/*
 * Drives the UART through its registers and a memory line, with each test choosing the times it
 * passes in. Most tests start from the Uart fixture, change a register, the line or the peer's
 * signals, call step() to let the chip act, and then check identification, status or the bytes
 * sent. The divisor test uses a bare chip, since it needs no characters to move.
 */
#include "platform/serial/ns8250.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace serial::hw {
namespace {

constexpr uint64_t kT0 = 1000000000;
// Ring is left out, so a test can raise and drop it from a quiet start.
constexpr uint8_t kAllLines = kCts | kDsr | kDcd;

// A UART at 115200 8N1 on a memory line, time standing at kT0.
struct Uart {
  // The divisor can be reached only while bit 7 of line control is set; writing 0x03 clears that
  // bit and selects 8N1. The closing step records the peer's lines, so later changes show up as
  // deltas.
  Uart() {
    u.write(3, 0x80, kT0);
    u.write(0, 1, kT0);
    u.write(1, 0, kT0);
    u.write(3, 0x03, kT0);
    step(kT0);
  }
  void step(uint64_t t) {
    now = t;
    u.advance(t, &line, true, peer);
  }
  Ns8250 u;
  MemoryLine line;
  uint8_t peer = kAllLines;
  uint64_t now = kT0;
};

// Priorities and clear rules of interrupt identification: the conditions
// are made, then the identification is read after each clearing action.
TEST(Ns8250, IdentificationPrioritiesAndClearRules) {
  struct Case {
    const char* name;
    uint8_t ier;
    std::function<void(Uart&)> make;
    std::vector<std::pair<std::function<void(Uart&)>, uint8_t>> then;  // action, IIR after
  };
  // The value read is dropped: these actions are run for what the read clears.
  auto read = [](int offset) { return [offset](Uart& x) { x.u.read(offset, x.now); }; };
  auto none = [](Uart&) {};
  const uint64_t ct = 86805;  // 10 bits at 115200
  const Case cases[] = {
      {"all four: line status first, then data, holding register, modem status",
       0x0F,
       [&](Uart& x) {
         x.line.send("a");
         x.line.send("b", kParityError);
         x.step(kT0);
         // The first step took a, which is still unread when b completes one character time later.
         x.step(kT0 + ct);  // b over a: overrun and parity
         x.peer = kCts | kDsr;
         x.step(kT0 + ct);
       },
       {{none, 0x06}, {read(5), 0x04}, {read(0), 0x02}, {read(2), 0x00}, {read(6), 0x01}}},
      {"disabled sources are not reported",
       0x01,
       [&](Uart& x) {
         // Modem deltas and a framing error are both pending here, yet only received data is
         // enabled.
         x.peer = 0;
         x.line.send("a", kFramingError);
         x.step(kT0);
       },
       {{none, 0x04}, {read(0), 0x01}}},
      {"reading the identification clears the holding-register interrupt only when it shows it",
       0x03,
       [&](Uart& x) {
         // The holding-register interrupt is already pending from the enable write, hidden behind
         // the received byte until that is read.
         x.line.send("a");
         x.step(kT0);
       },
       {{read(2), 0x04}, {read(2), 0x04}, {read(0), 0x02}, {read(2), 0x01}}},
      {"a write to the holding register clears it",
       0x02,
       none,
       {{[](Uart& x) { x.u.write(0, 'x', x.now); }, 0x01},
        {[&](Uart& x) { x.step(x.now); }, 0x02}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uart x;
    // Comes before make(): setting bit 1 with the holding register empty is what raises the
    // holding-register interrupt in these cases.
    x.u.write(1, c.ier, kT0);
    c.make(x);
    int i = 0;
    for (const auto& [act, iir] : c.then) {
      SCOPED_TRACE(i++);
      act(x);
      // Uses identify() rather than a read of register 2, which could clear the very condition the
      // next step expects.
      EXPECT_EQ(x.u.identify(), iir);
    }
  }
}

TEST(Ns8250, HoldingRegisterEmptyAndTransmitterEmptyTiming) {
  Uart x;
  const uint64_t ct = x.u.char_ns();
  EXPECT_EQ(ct, 86805u);
  // Enabling the interrupt while the holding register is empty raises it.
  EXPECT_EQ(x.u.identify(), 0x01);
  x.u.write(1, 0x02, kT0);
  EXPECT_EQ(x.u.identify(), 0x02);
  EXPECT_EQ(x.u.read(5, kT0) & 0x60, 0x60);
  x.u.write(0, 'a', kT0);
  EXPECT_EQ(x.u.read(5, kT0) & 0x60, 0x00);
  x.step(kT0);  // moved to the shift register at once
  EXPECT_EQ(x.u.read(5, kT0) & 0x60, 0x20);
  EXPECT_EQ(x.u.identify(), 0x02);
  x.u.write(0, 'b', kT0);
  // One nanosecond short of the end of a: a is still shifting and b waits in the holding register,
  // so both empty bits are clear.
  x.step(kT0 + ct - 1);
  EXPECT_EQ(x.line.sent, "");
  EXPECT_EQ(x.u.read(5, kT0) & 0x60, 0x00);
  x.step(kT0 + ct);
  EXPECT_EQ(x.line.sent, "a");
  EXPECT_EQ(x.u.read(5, kT0) & 0x60, 0x20);  // b shifting: empty holding, not TEMT
  x.step(kT0 + 2 * ct);
  EXPECT_EQ(x.line.sent, "ab");
  EXPECT_EQ(x.u.read(5, kT0) & 0x60, 0x60);
}

TEST(Ns8250, Out2GatesTheOutput) {
  Uart x;
  x.u.write(1, 0x02, kT0);
  EXPECT_EQ(x.u.identify(), 0x02);
  EXPECT_FALSE(x.u.irq());
  // DTR and RTS alone leave the output shut; 0x0B adds bit 3, OUT2.
  x.u.write(4, 0x03, kT0);
  EXPECT_FALSE(x.u.irq());
  x.u.write(4, 0x0B, kT0);
  EXPECT_TRUE(x.u.irq());
  EXPECT_EQ(x.u.output_lines(), kDtr | kRts);
}

TEST(Ns8250, DivisorLatchAndLineControl) {
  struct Case {
    uint8_t dll, dlm, lcr;
    uint32_t baud;
    int data, stop;
    Parity parity;
    bool exact;
  };
  // The divisor is dlm * 256 + dll: 0x80 and 1 make 384, and 115200 / 384 = 300 with no remainder.
  const Case cases[] = {
      {12, 0, 0x03, 9600, 8, 1, Parity::kNone, true},
      {6, 0, 0x1F, 19200, 8, 2, Parity::kEven, true},
      {0x80, 1, 0x0A, 300, 7, 1, Parity::kOdd, true},
      {0, 0, 0x03, 1, 8, 1, Parity::kNone, false},  // 0 divides by 65536
      {7, 0, 0x03, 16457, 8, 1, Parity::kNone, false},
      {12, 0, 0x04, 9600, 5, 2, Parity::kNone, false},  // 1.5 stop bits
  };
  for (const Case& c : cases) {
    Ns8250 u;
    u.write(3, 0x80, kT0);
    u.write(0, c.dll, kT0);
    u.write(1, c.dlm, kT0);
    EXPECT_EQ(u.read(0, kT0), c.dll);
    EXPECT_EQ(u.read(1, kT0), c.dlm);
    u.write(3, c.lcr, kT0);
    EXPECT_EQ(u.read(1, kT0), 0);  // the interrupt enable again
    LineFormat f;
    EXPECT_EQ(u.format(&f), c.exact) << int(c.dll);
    EXPECT_EQ(f.baud, c.baud);
    EXPECT_EQ(f.data_bits, c.data);
    EXPECT_EQ(f.stop_bits, c.stop);
    EXPECT_EQ(f.parity, c.parity);
  }
}

TEST(Ns8250, ModemStatusDeltasAndCarrier) {
  Uart x;
  EXPECT_EQ(x.u.read(6, kT0), 0xB0);  // CTS, DSR, DCD; no deltas yet
  x.peer = kCts;
  x.step(kT0);
  // CTS stays up; 0x02 and 0x08 are the deltas of DSR and DCD, which both dropped.
  EXPECT_EQ(x.u.read(6, kT0), 0x10 | 0x02 | 0x08);
  EXPECT_EQ(x.u.read(6, kT0), 0x10);  // deltas cleared by the read
  x.peer = kCts | kRi;
  x.step(kT0);
  // Ring shows as a level, 0x40, but its rise sets no delta.
  EXPECT_EQ(x.u.read(6, kT0), 0x50);
  x.peer = kCts;
  x.step(kT0);
  EXPECT_EQ(x.u.read(6, kT0), 0x14);  // trailing edge of RI
}

}  // namespace
}  // namespace serial::hw
