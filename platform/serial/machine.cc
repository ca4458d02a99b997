#include "platform/serial/machine.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/console/console.h"
#include "platform/dos/interrupts.h"

namespace serial::hw {
namespace {

class SystemClock : public MachineClock {
 public:
  uint64_t now_ns() override {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  }
};

SystemClock g_system_clock;

// Where an extension channel's interrupt goes, by the level its board
// reports: on the slave controller or not, and the request input.
struct Route {
  bool slave;
  int ir;
};
constexpr Route kExtRoutes[2][4] = {
    {{false, 3}, {false, 5}, {false, 6}, {true, 1}},
    {{false, 3}, {true, 2}, {true, 4}, {true, 5}},
};

// The COM port (1 to 3) of a chip: channel 0 and the first UART on COM1,
// channel 1 and the second UART on COM2, channel 2 on COM3.
constexpr int kUsartCom[3] = {1, 2, 3};
constexpr int kUartCom[2] = {1, 2};
constexpr uint16_t kUartBase[2] = {0x3F8, 0x2F8};

bool same_format(const LineFormat& a, const LineFormat& b) {
  return a.baud == b.baud && a.data_bits == b.data_bits && a.stop_bits == b.stop_bits &&
         a.parity == b.parity && a.flow == b.flow;
}

std::string describe(const LineFormat& f) {
  static const char kParity[] = {'N', 'O', 'E'};
  return std::to_string(f.baud) + " bps " + std::to_string(f.data_bits) + kParity[int(f.parity)] +
         std::to_string(f.stop_bits);
}

// The shortest time between two wake-ups of a busy line: half a
// millisecond, or four characters of the fastest chip in use.
constexpr uint64_t kWakeGrainNs = 500000;
constexpr uint64_t kWakeGrainChars = 4;

// How long the chips may be left alone at most while no deadline is due
// (the lines' state is asked for again), and how long output a line kept
// back may wait.
constexpr uint64_t kLookAgainNs = 1000000;

// The vectors of every level a serial channel can use.
constexpr uint8_t kSerialVectors[8] = {0x0B, 0x0C, 0x0D, 0x0E, 0x11, 0x12, 0x14, 0x15};

char hex_digit(int v) { return "0123456789ABCDEF"[v & 15]; }

std::string hex_byte(uint8_t v) { return std::string("0x") + hex_digit(v >> 4) + hex_digit(v); }

// Never destroyed: at exit the ports' ttys are put back by serial_port.h,
// whose registry may already be gone when static objects are destroyed.
Machine*& instance() {
  static Machine* m = nullptr;
  return m;
}

}  // namespace

Machine::Machine()
    : clock_(&g_system_clock),
      // As the BIOS leaves them: every serial level masked, the PC-98
      // cascade open.
      master_(0x08, 0x7F, 7),
      slave_(0x10, 0xFF, -1),
      at_(0x08, 0xFF, -1),
      reporter_([](const std::string& text) { std::fprintf(stderr, "%s\r\n", text.c_str()); }) {
  set_usart_clock();
  found_masks_[0] = master_.imr();
  found_masks_[1] = slave_.imr();
  found_masks_[2] = at_.imr();
  for (int i = 0; i < 8; ++i) found_vectors_[i] = dos::get_vector(kSerialVectors[i]);
}

Machine::~Machine() = default;

bool Machine::left_as_found(std::string* what) const {
  const Pic8259* pics[3] = {&master_, &slave_, &at_};
  static const char* const kNames[3] = {"the PC-98 master", "the PC-98 slave", "the PC/AT"};
  for (int i = 0; i < 3; ++i)
    if (pics[i]->imr() != found_masks_[i]) {
      *what = std::string("the interrupt mask of ") + kNames[i] + " controller";
      return false;
    }
  for (int i = 0; i < 8; ++i)
    if (!(dos::get_vector(kSerialVectors[i]) == found_vectors_[i])) {
      *what = "interrupt vector " + hex_byte(kSerialVectors[i]);
      return false;
    }
  return true;
}

Machine& machine() {
  if (!instance()) {
    instance() = new Machine;
    serial::set_wait_hook([] {
      if (instance()) instance()->flush_lines();
    });
    // A run that ends with a serial handler still installed (a port never
    // closed) says so.
    std::atexit([] {
      if (instance()) instance()->flush_lines();
      std::string what;
      if (instance() && !instance()->left_as_found(&what))
        std::fprintf(stderr, "serial: %s left changed at exit\r\n", what.c_str());
    });
  }
  return *instance();
}

void reset_machine() {
  delete instance();
  instance() = new Machine;
}

void Machine::set_clock(MachineClock* c) {
  clock_ = c ? c : &g_system_clock;
  now_ = 0;
  dirty_ = true;
}

uint64_t Machine::read_clock() {
  // Never back: a handler run inside an access has seen a later time.
  uint64_t t = clock_->now_ns();
  if (t > now_) now_ = t;
  return now_;
}

void Machine::set_line(int com, Line* line) {
  if (com < 1 || com > kLinePorts) return;
  Link& l = links_[com - 1];
  l.test_line = line;
  l.tty.reset();
  l.line = nullptr;
  l.failed = false;
  l.applied = false;
  dirty_ = true;
}

void Machine::set_ext_level(int channel, int level) {
  if (channel == 1 || channel == 2) board_[channel - 1].set_level(level);
  dirty_ = true;
}

Line* Machine::attached_line(int com) {
  return com >= 1 && com <= kLinePorts ? links_[com - 1].line : nullptr;
}

uint16_t Machine::bios_word(uint16_t offset) const {
  return offset < 8 && (offset & 1) == 0 ? com_base_[offset / 2] : 0;
}

void Machine::set_usart_clock() {
  // The 8253 counts down a 2.4576 MHz (or 1.9968 MHz) input: 16 times the
  // base rate of the clock select.
  uint64_t input = (clock_select_ ? 124800 : 153600) * 16ULL;
  usart_[0].set_clock(input, timer_.divisor());
}

void Machine::report(const std::string& text) {
  reports_.push_back(text);
  if (reporter_) reporter_(text);
}

uint8_t Machine::peer(int com) {
  Line* l = links_[com - 1].line;
  return l ? l->peer_lines() : 0;
}

bool Machine::usart_active(int channel) const {
  if (channel == 0) return (system_.read_c() & 0x07) != 0;
  return (board_[channel - 1].enables() & 0x07) != 0;
}

bool Machine::usart_irq(int channel) const {
  const I8251& u = usart_[channel];
  bool rx, txe, tx;
  if (channel == 0) {
    rx = system_.rx_enabled();
    txe = system_.txe_enabled();
    tx = system_.tx_enabled();
  } else {
    uint8_t e = board_[channel - 1].enables();
    rx = e & 0x01;
    txe = e & 0x02;
    tx = e & 0x04;
  }
  return (rx && u.rxrdy_pin()) || (txe && u.txe()) || (tx && u.txrdy_pin());
}

void Machine::update_irqs() {
  uint8_t m = 0, sl = 0, a = 0;
  if (usart_irq(0)) m |= 0x10;
  for (int ch = 1; ch <= 2; ++ch) {
    if (!usart_irq(ch)) continue;
    Route r = kExtRoutes[ch - 1][board_[ch - 1].level()];
    (r.slave ? sl : m) |= uint8_t(1 << r.ir);
  }
  if (uart_[0].irq()) a |= 0x10;
  if (uart_[1].irq()) a |= 0x08;
  slave_.set_inputs(sl);
  at_.set_inputs(a);
  if (slave_.output()) m |= 0x80;
  master_.set_inputs(m);
}

uint8_t Machine::inp(uint16_t port) {
  // The chips are brought up to now before the access and serve what it
  // changed after it.
  service_at(read_clock());
  const uint64_t now = now_;
  uint8_t v = 0xFF;
  bool received = false;  // a read of received data frees the register
  if (port == 0x00 || port == 0x02) {
    v = master_.read(port >> 1);
  } else if (port == 0x08 || port == 0x0A) {
    v = slave_.read((port >> 1) & 1);
  } else if (port == 0x20 || port == 0x21) {
    v = at_.read(port & 1);
  } else if (port == 0x30) {
    v = usart_[0].read_data(now);
    received = true;
  } else if (port == 0x32) {
    v = usart_[0].read_status(now);
  } else if (port == 0x33) {
    v = system_.read_b(peer(1));
  } else if (port == 0x35) {
    v = system_.read_c();
  } else if (port == 0x42) {
    v = clock_select_ ? 0x20 : 0x00;
  } else if (port == 0x75) {
    v = timer_.read_count();
  } else if (port == 0xB0 || port == 0xB2) {
    int ch = port == 0xB0 ? 1 : 2;
    v = board_[ch - 1].read(peer(kUsartCom[ch]));
  } else if (port == 0xB1 || port == 0xB9) {
    v = usart_[port == 0xB1 ? 1 : 2].read_data(now);
    received = true;
  } else if (port == 0xB3 || port == 0xBB) {
    v = usart_[port == 0xB3 ? 1 : 2].read_status(now);
  } else {
    for (int i = 0; i < 2; ++i)
      if (port >= kUartBase[i] && port < kUartBase[i] + 8) {
        v = uart_[i].read(port - kUartBase[i], now);
        received = port == kUartBase[i] && !(uart_[i].lcr() & 0x80);
      }
  }
  if (received) dirty_ = true;
  update_irqs();
  service_at(now_);
  return v;
}

void Machine::outp(uint16_t port, uint8_t v) {
  service_at(read_clock());
  const uint64_t now = now_;
  bool mapped = true;
  if (port == 0x00 || port == 0x02) {
    master_.write(port >> 1, v);
  } else if (port == 0x08 || port == 0x0A) {
    slave_.write((port >> 1) & 1, v);
  } else if (port == 0x20 || port == 0x21) {
    at_.write(port & 1, v);
  } else if (port == 0x30) {
    usart_[0].write_data(v, now);
  } else if (port == 0x32) {
    usart_[0].write_command(v, now);
  } else if (port == 0x35) {
    system_.write_c(v);
  } else if (port == 0x37) {
    system_.write_control(v);
  } else if (port == 0x75) {
    if (timer_.write_count(v)) set_usart_clock();
  } else if (port == 0x77) {
    timer_.write_control(v);
  } else if (port == 0xB0 || port == 0xB2) {
    board_[port == 0xB0 ? 0 : 1].write(v);
  } else if (port == 0xB1 || port == 0xB9) {
    usart_[port == 0xB1 ? 1 : 2].write_data(v, now);
  } else if (port == 0xB3 || port == 0xBB) {
    usart_[port == 0xB3 ? 1 : 2].write_command(v, now);
  } else {
    mapped = false;
    for (int i = 0; i < 2; ++i)
      if (port >= kUartBase[i] && port < kUartBase[i] + 8) {
        uart_[i].write(port - kUartBase[i], v, now);
        mapped = true;
      }
  }
  if (!mapped) {
    stray_.emplace_back(port, v);
  } else {
    dirty_ = true;
  }
  update_irqs();
  service_at(now_);
}

void Machine::enable() {
  if_ = true;
  service();
}

void Machine::service() { service_at(read_clock()); }

void Machine::service_at(uint64_t now) {
  if (!advancing_ && (dirty_ || always_ || now >= due_)) {
    advancing_ = true;
    dirty_ = false;
    advance(now);
    advancing_ = false;
  }
  dispatch();
}

void Machine::flush_lines() {
  for (auto& l : links_)
    if (l.line) l.line->flush();
  out_since_ = kNever;
}

void Machine::manage_link(int com, uint64_t) {
  Link& l = links_[com - 1];
  bool active = false;
  for (int ch = 0; ch < 3; ++ch)
    if (kUsartCom[ch] == com && usart_active(ch)) active = true;
  for (int i = 0; i < 2; ++i)
    if (kUartCom[i] == com && (uart_[i].mcr() & 0x08)) active = true;
  if (active && !l.line && !l.failed) {
    if (l.test_line) {
      l.line = l.test_line;
    } else {
      OpenStatus st;
      auto port = open_com(com, &st);
      if (port) {
        l.tty = std::make_unique<TtyLine>(std::move(port));
        l.line = l.tty.get();
      } else {
        l.failed = true;
        report("COM" + std::to_string(com) + ": " +
               (st == OpenStatus::kUnmapped
                    ? "no tty is mapped (KORVAN_COM" + std::to_string(com) + ")"
                    : std::string("the tty cannot be opened")));
      }
    }
    l.applied = false;
    for (int ch = 0; ch < 3; ++ch)
      if (kUsartCom[ch] == com && ch != 0 && l.line) usart_[ch].set_own_rate(l.line->own_rate());
  } else if (!active && (l.line || l.failed)) {
    for (int ch = 0; ch < 3; ++ch)
      if (kUsartCom[ch] == com) usart_[ch].flush(l.line);
    for (int i = 0; i < 2; ++i)
      if (kUartCom[i] == com) uart_[i].flush(l.line);
    if (l.line) l.line->flush();
    l.line = nullptr;
    l.tty.reset();
    l.failed = false;
  }
}

void Machine::apply_settings(int com) {
  Link& l = links_[com - 1];
  if (!l.line) return;
  LineFormat f;
  bool exact = false;
  uint8_t lines = 0;
  bool found = false;
  for (int ch = 0; ch < 3 && !found; ++ch)
    if (kUsartCom[ch] == com && usart_active(ch)) {
      exact = usart_[ch].format(&f);
      lines = usart_[ch].output_lines();
      found = true;
    }
  for (int i = 0; i < 2 && !found; ++i)
    if (kUartCom[i] == com && (uart_[i].mcr() & 0x08)) {
      exact = uart_[i].format(&f);
      lines = uart_[i].output_lines();
      found = true;
    }
  if (!found) return;
  if (!l.applied || !same_format(f, l.format)) {
    if (!(exact && l.line->set_format(f))) {
      std::string what = describe(f);
      bool told = false;
      for (const auto& r : l.refused) told = told || r == what;
      if (!told) {
        l.refused.push_back(what);
        report("COM" + std::to_string(com) + ": the line cannot run at " + what +
               (exact ? "" : " (not a rate or format a tty has)") + "; it keeps its last setting");
      }
    }
    l.format = f;
  }
  if (!l.applied || lines != l.lines) l.line->set_output_lines(lines);
  l.lines = lines;
  l.applied = true;
}

void Machine::advance(uint64_t now) {
  bool changed = false;
  for (int com = 1; com <= kLinePorts; ++com) {
    manage_link(com, now);
    Link& l = links_[com - 1];
    if (l.line) {
      l.line->advance(now);
      int p = l.line->peer_lines();
      if (p != l.seen_peer) changed = true;  // a driver waiting for CTS looks again
      l.seen_peer = p;
    }
    apply_settings(com);
  }
  for (int ch = 0; ch < 3; ++ch) {
    Line* line = links_[kUsartCom[ch] - 1].line;
    usart_[ch].attach_dsr(line ? line->peer_lines() : 0);
    if (usart_[ch].advance(now, line, line && usart_active(ch), clock_->is_virtual()))
      changed = true;
  }
  for (int i = 0; i < 2; ++i) {
    Line* line = links_[kUartCom[i] - 1].line;
    bool active = uart_[i].mcr() & 0x08;
    if (uart_[i].advance(now, active ? line : nullptr, line && active,
                         line && active ? line->peer_lines() : 0, clock_->is_virtual()))
      changed = true;
  }
  if (changed) ++events_;
  update_irqs();
  ++advances_;
  // What the lines kept back leaves within a millisecond, in one write
  // for all the characters of that time.
  bool kept = false, reports = true;
  for (auto& l : links_)
    if (l.line) {
      reports = reports && l.line->reports_changes();
      kept = kept || l.line->output_kept();
    }
  if (!kept) {
    out_since_ = kNever;
  } else if (out_since_ == kNever) {
    out_since_ = now;
  } else if (now - out_since_ >= kLookAgainNs) {
    flush_lines();
  }
  always_ = !reports;
  due_ = std::min(next_deadline(now), now + kLookAgainNs);
  if (out_since_ != kNever) due_ = std::min(due_, out_since_ + kLookAgainNs);
}

void Machine::dispatch() {
  while (if_) {
    int vector = -1;
    Pic8259* eoi_pic = nullptr;
    if (master_.pending() >= 0) {
      int ir = master_.acknowledge();
      eoi_pic = &master_;
      if (ir == master_.cascade_ir()) {
        int s = slave_.acknowledge();
        vector = slave_.vector_base() + (s < 0 ? 7 : s);
      } else {
        vector = master_.vector_base() + ir;
      }
    } else if (at_.pending() >= 0) {
      vector = at_.vector_base() + at_.acknowledge();
      eoi_pic = &at_;
    } else {
      break;
    }
    update_irqs();
    ++dispatches_;
    if (dispatched_.size() < 4096) dispatched_.push_back(uint8_t(vector));
    if_ = false;
    if (dos::get_vector(uint8_t(vector)).is_null()) {
      // Nothing installed: the BIOS's own handler ends the interrupt.
      if (vector >= 0x10 && eoi_pic == &master_) slave_.write(0, 0x20);
      eoi_pic->write(0, 0x20);
    } else {
      dos::Registers regs;
      dos::software_interrupt(uint8_t(vector), regs);
    }
    if_ = true;
    update_irqs();
  }
}

uint64_t Machine::wake_grain_ns() const {
  uint64_t ct = kNever;
  for (int ch = 0; ch < 3; ++ch)
    if (links_[kUsartCom[ch] - 1].line && usart_active(ch)) ct = std::min(ct, usart_[ch].char_ns());
  for (int i = 0; i < 2; ++i)
    if (links_[kUartCom[i] - 1].line && (uart_[i].mcr() & 0x08))
      ct = std::min(ct, uart_[i].char_ns());
  if (ct == kNever) return kWakeGrainNs;
  return std::max(kWakeGrainNs, kWakeGrainChars * ct);
}

uint64_t Machine::next_deadline(uint64_t now) {
  uint64_t d = kNever;
  auto take = [&d](uint64_t t) {
    if (t < d) d = t;
  };
  for (int com = 1; com <= kLinePorts; ++com)
    if (Line* l = links_[com - 1].line) take(l->next_event(now));
  for (int ch = 0; ch < 3; ++ch) {
    Line* line = links_[kUsartCom[ch] - 1].line;
    take(usart_[ch].deadline(now, line, line && usart_active(ch)));
  }
  for (int i = 0; i < 2; ++i) {
    Line* line = links_[kUartCom[i] - 1].line;
    bool active = uart_[i].mcr() & 0x08;
    take(uart_[i].deadline(now, line, line && active));
  }
  return d;
}

Wake Machine::idle_wait(uint64_t deadline_ms) {
  for (;;) {
    // What happened since the last wait counts too: a port access of the
    // caller between two waits may have finished a character whose end
    // the caller has not seen (a transmitter it restarts once empty).
    service();
    if (events_ + dispatches_ != seen_) {
      seen_ = events_ + dispatches_;
      // The caller may look at the far end: what was sent is there.
      flush_lines();
      return Wake::kLine;
    }
    if (console::key_waiting()) return Wake::kKey;
    for (auto& l : links_)
      if (l.line && l.line->hung_up()) return Wake::kHangup;
    if (deadline_ms != kForever && serial::clock().now_ms() >= deadline_ms) return Wake::kDeadline;

    struct pollfd fds[2 + 2 * kLinePorts];
    Line* owners[2 + 2 * kLinePorts] = {};
    bool is_lines[2 + 2 * kLinePorts] = {};
    int n = 0;
    int key_fd = console::backend().input_fd();
    if (key_fd >= 0) fds[n++] = {key_fd, POLLIN, 0};
    for (auto& l : links_) {
      if (!l.line) continue;
      if (l.line->fd() >= 0) {
        owners[n] = l.line;
        fds[n++] = {l.line->fd(), POLLIN, 0};
      }
      if (l.line->lines_fd() >= 0) {
        owners[n] = l.line;
        is_lines[n] = true;
        fds[n++] = {l.line->lines_fd(), POLLIN, 0};
      }
    }
    uint64_t now = read_clock();
    uint64_t next = next_deadline(now);
    int caller_ms = serial::clock().timeout_until(deadline_ms);
    // The nearer of the chips' deadline and the caller's, in ns; -1: none.
    int64_t wait_ns = -1;
    bool chip_first = false;
    if (next != kNever) {
      // On a real clock a wake-up comes no sooner than a grain after the
      // last: the chips catch up with what fell due meanwhile (every
      // character at its own time on the line), so a busy line costs a
      // wake-up per grain instead of one per character each way.
      wait_ns = clock_->is_virtual()
                    ? 0
                    : int64_t(std::max(next > now ? next - now : 0, wake_grain_ns()));
      chip_first = true;
    }
    if (caller_ms >= 0 && (wait_ns < 0 || int64_t(caller_ms) * 1000000 < wait_ns)) {
      wait_ns = int64_t(caller_ms) * 1000000;
      chip_first = false;
    }
    flush_lines();
    // What a full tty refused is offered again soon: nothing else may come
    // to wake the wait before the peer needs it.
    bool kept = false;
    for (auto& l : links_) kept = kept || (l.line && l.line->output_kept());
    if (kept && (wait_ns < 0 || wait_ns > int64_t(kLookAgainNs))) {
      wait_ns = int64_t(kLookAgainNs);
      chip_first = false;
    }
    if (n == 0 && wait_ns < 0) return Wake::kDeadline;  // nothing could ever wake it
    struct timespec ts;
    if (wait_ns >= 0) {
      ts.tv_sec = time_t(wait_ns / 1000000000);
      ts.tv_nsec = long(wait_ns % 1000000000);
    }
    ++polls_;
    int r = ::ppoll(fds, nfds_t(n), wait_ns >= 0 ? &ts : nullptr, nullptr);
    if (r < 0) continue;
    if (r == 0) {
      if (chip_first) {
        clock_->jump_to(next);
        continue;
      }
      if (kept && serial::clock().now_ms() < deadline_ms) continue;
      serial::clock().idle_until(deadline_ms);
      if (deadline_ms != kForever) return Wake::kDeadline;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents || !owners[i]) continue;
      dirty_ = true;
      if (is_lines[i]) {
        owners[i]->take_lines();
      } else {
        owners[i]->input_ready();
        if (fds[i].revents & (POLLHUP | POLLERR)) owners[i]->check_hangup();
      }
    }
  }
}

}  // namespace serial::hw
