// An 8259A interrupt controller: eight edge-triggered request inputs, the
// mask, request and in-service registers, fixed priority (IR0 highest),
// non-specific and specific EOI, and the OCW3 register read select.
//
// Port offset 0 (A0 = 0) takes ICW1, OCW2 and OCW3 and reads the request
// or in-service register; offset 1 takes ICW2 to ICW4 and the mask and
// reads the mask. A master and a slave are joined by the machine: the
// slave's output is one request input of the master.
#pragma once

#include <cstdint>

namespace serial::hw {

class Pic8259 {
 public:
  // Starts as the BIOS leaves it: vectors from `vector_base`, the mask
  // `mask`, `cascade_ir` (or -1) the input a slave hangs on.
  Pic8259(uint8_t vector_base, uint8_t mask, int cascade_ir);

  uint8_t read(int a0) const;
  void write(int a0, uint8_t v);

  // Drives request input `ir`; a rising edge latches a request, and a
  // request whose input falls before it is taken is withdrawn.
  void set_input(int ir, bool high);
  // All eight inputs at once, input n in bit n.
  void set_inputs(uint8_t levels);
  // The highest request that may interrupt now, or -1.
  int pending() const;
  bool output() const { return pending() >= 0; }
  // The CPU takes the pending request: it moves to in-service. Returns the
  // input, or -1 when nothing is pending.
  int acknowledge();

  uint8_t vector_base() const { return vector_base_; }
  int cascade_ir() const { return cascade_ir_; }
  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }
  uint8_t imr() const { return imr_; }

 private:
  uint8_t irr_ = 0, isr_ = 0, imr_ = 0, inputs_ = 0;
  uint8_t vector_base_;
  int cascade_ir_;
  bool read_isr_ = false;
  int init_step_ = 0;  // 0 ready; 2, 3, 4: the ICW expected next
  bool single_ = false, icw4_ = false;
};

}  // namespace serial::hw
