/*
 * Plays tables of register steps against the controller and compares what reads and takes return.
 * Each Case gets a fresh Pic8259, and run() applies its steps in order to that one object, so a
 * later step depends on the registers the earlier ones left. A last sequence outside the table
 * checks the vector base, which no port read returns.
 */
#include "platform/serial/pic8259.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace serial::hw {
namespace {

// One step of a register sequence: drive an input, write a port, take the
// pending request, or read a port; `want` is what a read or take gives.
struct Step {
  enum Kind { kInput, kWrite, kTake, kRead } kind;
  int a = 0;  // input number or A0
  int v = 0;  // level or value written
  int want = 0;
};

Step input(int ir, bool high) { return {Step::kInput, ir, high, 0}; }
Step write(int a0, int v) { return {Step::kWrite, a0, v, 0}; }
Step take(int want) { return {Step::kTake, 0, 0, want}; }
Step read(int a0, int want) { return {Step::kRead, a0, 0, want}; }

// A failed EXPECT does not stop the loop, so one wrong step can make later ones fail too; the
// lowest step number in the trace, counted from 0, is the one to look at.
void run(Pic8259& pic, const std::vector<Step>& steps) {
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    switch (s.kind) {
      case Step::kInput:
        pic.set_input(s.a, s.v != 0);
        break;
      case Step::kWrite:
        pic.write(s.a, uint8_t(s.v));
        break;
      case Step::kTake:
        EXPECT_EQ(pic.acknowledge(), s.want);
        break;
      case Step::kRead:
        EXPECT_EQ(pic.read(s.a), s.want);
        break;
    }
  }
}

TEST(Pic8259, RegisterSequences) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Level n is bit n in the values read. With 4 and 2 in service a read gives 0x14; 0x64 is EOI
  // code 3 for level 4 and leaves 0x04, while 0x20 is code 1 and drops bit 2 first, leaving 0x10.
  const Case cases[] = {
      {"an input held high asks once; it must fall and rise to ask again",
       {write(1, 0x00), input(4, true), take(4), write(0, 0x20), take(-1), input(4, false),
        input(4, true), take(4)}},
      {"a request whose input falls before it is taken is gone",
       {write(1, 0x00), input(3, true), input(3, false), take(-1)}},
      {"a masked request waits for the mask to open",
       {write(1, 0x10), input(4, true), take(-1), read(1, 0x10), write(1, 0x00), take(4)}},
      {"what is in service holds back lower levels, not higher ones",
       {write(1, 0x00), input(4, true), take(4), input(5, true), take(-1), input(3, true), take(3),
        write(0, 0x20), take(-1), write(0, 0x20), take(5)}},
      {"non-specific EOI ends the highest in service",
       {write(1, 0x00), input(4, true), take(4), input(2, true), take(2), write(0, 0x0B),
        read(0, 0x14), write(0, 0x20), read(0, 0x10), write(0, 0x20), read(0, 0x00)}},
      {"specific EOI ends the level named",
       {write(1, 0x00), input(4, true), take(4), input(2, true), take(2), write(0, 0x0B),
        write(0, 0x64), read(0, 0x04)}},
      {"OCW3 selects the request or the in-service register for reads",
       {write(1, 0x00), input(6, true), input(1, true), take(1), write(0, 0x0A), read(0, 0x40),
        write(0, 0x0B), read(0, 0x02), write(0, 0x0A), read(0, 0x40)}},
      {"ICW1 starts again: the mask clears and ICW2 sets the vectors",
       {write(0, 0x11), write(1, 0x20), write(1, 0x04), write(1, 0x01), read(1, 0x00),
        write(1, 0xFE), read(1, 0xFE)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mask starts at 0xFF, so a case has to open it before a take can succeed.
    Pic8259 pic(0x08, 0xFF, -1);
    run(pic, c.steps);
  }
  Pic8259 pic(0x08, 0xFF, -1);
  // The last two writes are used up as ICW3 and ICW4 and leave the base alone.
  run(pic, {write(0, 0x11), write(1, 0x50), write(1, 0x80), write(1, 0x1D)});
  EXPECT_EQ(pic.vector_base(), 0x50);
}

}  // namespace
}  // namespace serial::hw
