/*
 * Holds an interrupt controller's request, service, mask and input state, one bit per input, and
 * lets the caller step it. Input changes latch requests, pending() picks the lowest-numbered
 * unmasked one that nothing in service holds back, acknowledge() moves it to in-service, and an
 * EOI through write() frees the level. After ICW1, writes at offset 1 are initialisation words
 * until init_step_ is back at 0.
 */
#include "platform/serial/pic8259.h"

namespace serial::hw {

Pic8259::Pic8259(uint8_t vector_base, uint8_t mask, int cascade_ir)
    : imr_(mask), vector_base_(vector_base), cascade_ir_(cascade_ir) {}

uint8_t Pic8259::read(int a0) const {
  if (a0) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(int a0, uint8_t v) {
  if (!a0) {
    if (v & 0x10) {  // ICW1: start again
      imr_ = 0;
      isr_ = 0;
      irr_ = 0;
      read_isr_ = false;
      single_ = (v & 0x02) != 0;
      icw4_ = (v & 0x01) != 0;
      init_step_ = 2;
      return;
    }
    if (v & 0x08) {  // OCW3
      if (v & 0x02) read_isr_ = (v & 0x01) != 0;
      return;
    }
    // OCW2
    int code = v >> 5;
    if (code == 1) {  // non-specific EOI: the highest in service
      for (int i = 0; i < 8; ++i)
        if (isr_ & (1 << i)) {
          isr_ &= uint8_t(~(1 << i));
          break;
        }
    } else if (code == 3) {  // specific EOI
      isr_ &= uint8_t(~(1 << (v & 7)));
    }
    return;
  }
  switch (init_step_) {
    case 2:
      vector_base_ = v & 0xF8;
      // ICW3 is skipped when single_ is set and ICW4 unless icw4_ is: ICW1 0x11 gives steps 2, 3,
      // 4, 0.
      init_step_ = !single_ ? 3 : icw4_ ? 4 : 0;
      return;
    case 3:
      init_step_ = icw4_ ? 4 : 0;
      return;
    case 4:
      init_step_ = 0;
      return;
    default:
      imr_ = v;
  }
}

void Pic8259::set_input(int ir, bool high) {
  uint8_t bit = uint8_t(1 << ir);
  set_inputs(high ? uint8_t(inputs_ | bit) : uint8_t(inputs_ & ~bit));
}

void Pic8259::set_inputs(uint8_t levels) {
  // Compares with the previous levels, so inputs_ must be updated last or no edge would show.
  irr_ |= uint8_t(levels & ~inputs_);
  irr_ &= levels;
  inputs_ = levels;
}

int Pic8259::pending() const {
  uint8_t req = irr_ & uint8_t(~imr_);
  for (int i = 0; i < 8; ++i) {
    if (isr_ & (1 << i)) return -1;  // nothing below what is in service
    if (req & (1 << i)) return i;
  }
  return -1;
}

int Pic8259::acknowledge() {
  int ir = pending();
  if (ir < 0) return -1;
  irr_ &= uint8_t(~(1 << ir));
  isr_ |= uint8_t(1 << ir);
  return ir;
}

}  // namespace serial::hw
