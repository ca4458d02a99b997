// The emulated PC the interrupt-driven serial drivers program: port I/O,
// the CPU's interrupt flag, the interrupt controllers, the serial chips and
// the BIOS data area, with both the PC-98 and the PC/AT port sets in one
// machine (their ports do not overlap), so the driver may change at run
// time.
//
// Ports: PC-98 master 8259 0x00/0x02, slave 0x08/0x0A (on the master's
// IR7), built-in 8251 0x30/0x32, system 8255 0x31-0x37, clock select 0x42,
// 8253 counter 2 0x75/0x77, extension board 0xB0-0xB3 (channel 1) and
// 0xB2, 0xB9, 0xBB (channel 2); PC/AT 8259 0x20/0x21, UARTs 0x3F8 (COM1)
// and 0x2F8 (COM2). A read of any other port gives 0xFF; a write to one is
// recorded in stray_writes().
//
// Lines: channel 0 and COM1 run on DOS port COM1, channel 1 and COM2 on
// COM2, channel 2 on COM3 (the ttys of serial_port.h). A chip takes its
// line while its interrupt output is enabled (8255 or board enables, OUT2)
// and lets it go when that ends; it reads from the line only while it has
// it, so bytes that come while no driver is open stay in the tty. Rate and
// format follow the divisor and mode byte or line control register; the
// extension channels run at the line's own rate. A rate or format the tty
// cannot take is reported once through the reporter and the chip keeps
// its timing all the same.
//
// Delivery: after every port access, in enable(), and in the idle wait the
// machine runs its service: each chip moves at most one character per
// character time to and from its line, raises its request lines, and while
// interrupts are enabled the highest request is dispatched through the
// vector table (dos/interrupts.h), nested as the controllers allow. The
// interrupt flag is clear while a handler runs, as after an interrupt
// gate, and set again when it returns. Nothing runs between these points,
// so a run is deterministic; tests give the machine a virtual clock.
//
// The chips are moved on only when one of them has a deadline due, a port
// write or a read of received data may have changed what they do next, or
// a line shows a change; otherwise a service only dispatches. The clock is
// read once per port access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/interrupts.h"
#include "platform/serial/hw_line.h"
#include "platform/serial/i8251.h"
#include "platform/serial/i8253.h"
#include "platform/serial/line_wait.h"
#include "platform/serial/ns8250.h"
#include "platform/serial/pc98_ports.h"
#include "platform/serial/pic8259.h"

namespace serial::hw {

class MachineClock {
 public:
  virtual ~MachineClock() = default;
  virtual uint64_t now_ns() = 0;
  // A virtual clock never sleeps: an idle wait moves it to the deadline.
  virtual bool is_virtual() const { return false; }
  virtual void jump_to(uint64_t) {}
};

class VirtualClock : public MachineClock {
 public:
  uint64_t now_ns() override { return now; }
  bool is_virtual() const override { return true; }
  void jump_to(uint64_t t) override {
    if (t > now) now = t;
  }
  uint64_t now = 1000000000000ULL;
};

constexpr int kLinePorts = 3;  // COM1 to COM3

class Machine {
 public:
  Machine();
  ~Machine();

  uint8_t inp(uint16_t port);
  void outp(uint16_t port, uint8_t v);
  void disable() { if_ = false; }
  void enable();
  bool interrupts_enabled() const { return if_; }
  void service();
  // Blocks in one poll() until a chip's next deadline, line data, a line
  // change or a key; returns kLine once anything happened on the machine
  // (a character moved, an interrupt ran, a line changed) since the last
  // idle wait returned, at once when it happened before this call, so a
  // caller that looks at the chips between waits misses nothing; kKey for a key,
  // kHangup while a line in use is gone, kDeadline when `deadline_ms` of
  // serial::clock() passed (kForever: no deadline).
  Wake idle_wait(uint64_t deadline_ms);

  // The 16-bit word at 0040:offset of the BIOS data area (COM1 to COM4
  // bases at 0 to 6).
  uint16_t bios_word(uint16_t offset) const;

  // Configuration (before use, or in tests).
  void set_clock(MachineClock* c);  // not owned; nullptr: the system clock
  MachineClock& clock() { return *clock_; }
  // Runs port COM<com> on `line` (not owned) in place of its tty.
  void set_line(int com, Line* line);
  void set_clock_select(bool base_124800) {
    clock_select_ = base_124800;
    dirty_ = true;
  }
  void set_ext_level(int channel, int level);
  void set_com_base(int index, uint16_t base) { com_base_[index & 3] = base; }
  // Hands on to the ttys what the chips sent and the lines kept back.
  void flush_lines();
  void set_reporter(std::function<void(const std::string&)> r) { reporter_ = std::move(r); }

  // True when the interrupt controllers' masks and the serial levels'
  // vectors are as they were when the machine was made; else false with
  // *what naming the first that is not. A driver's close puts them back,
  // so at the end of a run anything else is a handler left installed.
  bool left_as_found(std::string* what) const;

  // What tests look at.
  const std::vector<std::pair<uint16_t, uint8_t>>& stray_writes() const { return stray_; }
  const std::vector<std::string>& reports() const { return reports_; }
  uint64_t dispatches() const { return dispatches_; }
  // poll() calls of the idle wait: a wait that spins shows here.
  uint64_t polls() const { return polls_; }
  // Services that moved the chips on (the rest only dispatched).
  uint64_t advances() const { return advances_; }
  const std::vector<uint8_t>& dispatched() const { return dispatched_; }
  I8251& usart(int channel) { return usart_[channel]; }
  Ns8250& uart(int index) { return uart_[index]; }
  Pic8259& pc98_master() { return master_; }
  Pic8259& pc98_slave() { return slave_; }
  Pic8259& at_pic() { return at_; }
  I8253Counter2& timer() { return timer_; }
  SystemPort8255& system_port() { return system_; }
  ExtBoardControl& ext_board(int channel) { return board_[channel - 1]; }
  // The line port COM<com> runs on now, or null.
  Line* attached_line(int com);

 private:
  struct Link {
    Line* test_line = nullptr;
    std::unique_ptr<Line> tty;
    Line* line = nullptr;  // in use, or null
    bool failed = false;   // could not be had since it was last asked for
    bool applied = false;
    LineFormat format;
    uint8_t lines = 0;
    int seen_peer = -1;  // the peer's lines at the last service
    std::vector<std::string> refused;
  };

  uint64_t read_clock();
  // Moves the chips on to `now` when something may be due, then
  // dispatches.
  void service_at(uint64_t now);
  void advance(uint64_t now);
  void manage_link(int com, uint64_t now);
  void apply_settings(int com);
  void update_irqs();
  void dispatch();
  uint64_t next_deadline(uint64_t now);
  uint64_t wake_grain_ns() const;
  void report(const std::string& text);
  bool usart_active(int channel) const;
  bool usart_irq(int channel) const;
  uint8_t peer(int com);
  void set_usart_clock();

  MachineClock* clock_;
  bool if_ = true;
  bool advancing_ = false;
  uint64_t now_ = 0;             // the latest clock reading
  bool dirty_ = true;            // the chips must be looked at
  bool always_ = false;          // a line in use reports no changes
  uint64_t due_ = 0;             // the earliest deadline when last moved on
  uint64_t out_since_ = kNever;  // when a line first kept output back
  uint64_t advances_ = 0;
  uint64_t events_ = 0;
  uint64_t dispatches_ = 0;
  uint64_t seen_ = 0;  // events_ + dispatches_ when an idle wait last returned
  uint64_t polls_ = 0;
  std::vector<uint8_t> dispatched_;

  Pic8259 master_, slave_, at_;
  uint8_t found_masks_[3];
  dos::FarPtr found_vectors_[8];
  I8251 usart_[3];
  I8253Counter2 timer_;
  SystemPort8255 system_;
  ExtBoardControl board_[2];
  Ns8250 uart_[2];
  bool clock_select_ = false;
  uint16_t com_base_[4] = {0x3F8, 0x2F8, 0, 0};
  Link links_[kLinePorts];

  std::vector<std::pair<uint16_t, uint8_t>> stray_;
  std::vector<std::string> reports_;
  std::function<void(const std::string&)> reporter_;
};

// The one machine of the program.
Machine& machine();
// A fresh machine in place of the old one (tests).
void reset_machine();

inline uint8_t inp(uint16_t port) { return machine().inp(port); }
inline void outp(uint16_t port, uint8_t v) { machine().outp(port, v); }
inline void disable() { machine().disable(); }
inline void enable() { machine().enable(); }
inline void service() { machine().service(); }
inline Wake idle_wait(uint64_t deadline_ms) { return machine().idle_wait(deadline_ms); }
inline uint16_t bios_word(uint16_t offset) { return machine().bios_word(offset); }

}  // namespace serial::hw
