// The line side of the emulated serial chips: what a UART model sends to
// and receives from, and the wire timing both chip models share.
//
// A Line is either a port's tty (TtyLine over serial_port.h) or, in tests,
// a MemoryLine whose other end is the test itself. Times are nanoseconds of
// the machine clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/serial/serial_port.h"

namespace serial::hw {

constexpr uint64_t kNever = UINT64_MAX;

// Error bits a received character can carry (only a MemoryLine makes them).
constexpr uint8_t kParityError = 0x01;
constexpr uint8_t kFramingError = 0x02;

class Line {
 public:
  virtual ~Line() = default;
  // One received character, or -1 when none is waiting; *errors gets the
  // bits above. `due`: how many characters the line's timeline has due by
  // now, this one included; a line may fetch that many at once.
  virtual int read_byte(uint8_t* errors, size_t due) = 0;
  // False when the line cannot take the character now (try again later).
  virtual bool write_byte(uint8_t b) = 0;
  // Hands on what write_byte() kept back; true while some is still kept.
  virtual bool flush() { return false; }
  virtual bool output_kept() const { return false; }
  // The peer's lines: kCts, kDsr, kDcd, kRi of serial_port.h.
  virtual uint8_t peer_lines() = 0;
  // Our lines: kDtr and kRts.
  virtual void set_output_lines(uint8_t state) = 0;
  // False when the line cannot run at this rate and format.
  virtual bool set_format(const LineFormat& f) = 0;
  // The rate the line already runs at (the extension board's switches).
  virtual uint32_t own_rate() = 0;
  // True while a character may be waiting: a read is worth trying.
  virtual bool input_hint() = 0;
  // True when every change of the line shows in the machine's wait (input
  // on fd(), line state on lines_fd()) or at its advance(): the machine may
  // then leave its chips alone until their next deadline. A test's line is
  // changed behind the machine's back, so it is looked at every time.
  virtual bool reports_changes() const { return false; }
  // Descriptors an idle wait blocks on (-1 for none).
  virtual int fd() { return -1; }
  virtual int lines_fd() { return -1; }
  // The line-state descriptor is readable / the data descriptor is / the
  // data descriptor reported a hang-up or an error.
  virtual void take_lines() {}
  virtual void input_ready() {}
  virtual void check_hangup() {}
  virtual bool hung_up() { return false; }
  // A test peer acts on its own: when next, and doing it. Every line is
  // advanced at each service of the machine.
  virtual uint64_t next_event(uint64_t) { return kNever; }
  virtual void advance(uint64_t) {}
};

// A DOS port's tty (KORVAN_COM<n>). Characters leave in one write per
// flush rather than one each, and arrive in one read of those the
// timeline has due; the line state is asked of the kernel at most once a
// millisecond of the machine clock, or when its socket shows a change.
class TtyLine : public Line {
 public:
  explicit TtyLine(std::unique_ptr<SerialPort> port) : port_(std::move(port)) {}
  ~TtyLine() override { flush(); }
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;
  int read_byte(uint8_t* errors, size_t due) override;
  bool write_byte(uint8_t b) override;
  bool flush() override;
  bool output_kept() const override { return out_len_ != 0; }
  uint8_t peer_lines() override;
  void set_output_lines(uint8_t state) override { port_->set_output_lines(state); }
  bool set_format(const LineFormat& f) override { return port_->set_format(f); }
  uint32_t own_rate() override;
  bool input_hint() override { return hint_ || in_at_ < in_len_; }
  bool reports_changes() const override { return true; }
  // Only while no character is known to wait: then the chip's next
  // receive slot is the deadline, and a readable descriptor would only
  // wake the wait again and again before it.
  int fd() override { return hung_ || input_hint() ? -1 : port_->fd(); }
  int lines_fd() override { return port_->lines_fd(); }
  void take_lines() override;
  void input_ready() override { hint_ = true; }
  void check_hangup() override;
  bool hung_up() override;
  void advance(uint64_t now) override;
  SerialPort& port() { return *port_; }

 private:
  void read_lines(uint64_t now);

  std::unique_ptr<SerialPort> port_;
  bool hint_ = true;
  bool hung_ = false;
  uint8_t lines_ = 0;
  uint64_t lines_at_ = 0;  // machine time of the last look
  bool lines_valid_ = false;
  uint8_t in_[256];
  size_t in_at_ = 0, in_len_ = 0;
  uint8_t out_[512];
  size_t out_len_ = 0;
  bool refused_ = false;  // the last flush left some behind
};

// A line whose far end is a test: bytes it queues reach the chip, bytes the
// chip sends are kept, its lines are set by hand.
class MemoryLine : public Line {
 public:
  struct Char {
    uint8_t byte;
    uint8_t errors;
  };
  void send(const std::string& bytes, uint8_t errors = 0) {
    for (unsigned char c : bytes) to_chip.push_back(Char{c, errors});
  }
  int read_byte(uint8_t* errors, size_t due) override;
  bool write_byte(uint8_t b) override {
    sent += char(b);
    return true;
  }
  uint8_t peer_lines() override { return peer; }
  void set_output_lines(uint8_t state) override { out = state; }
  bool set_format(const LineFormat& f) override;
  uint32_t own_rate() override { return rate; }
  bool input_hint() override { return !to_chip.empty(); }

  std::deque<Char> to_chip;
  std::string sent;
  uint8_t peer = kCts | kDsr | kDcd;
  uint8_t out = 0;
  LineFormat format;
  int formats = 0;           // set_format calls that succeeded
  uint32_t rate = 9600;      // own rate
  uint32_t refuse_rate = 0;  // a rate set_format refuses
};

// The transmit side of a chip: a holding register and a shift register.
// A character moves from holding to shift at once when the shift register
// is free and the transmitter is on, and leaves for the line one character
// time later. On a real clock (not `exact_time`) the host serves the chip
// late, so the driver's next character comes after the shift register
// fell free: a character that follows within catch_up_ns() starts when the
// last one ended, and the line keeps its rate.
//
// How far behind its line a chip may fall and still catch up: a loaded
// host stops a process for some milliseconds now and then (64 to 512
// characters).
constexpr uint64_t kCatchUpNs = 50000000;
uint64_t catch_up_ns(uint64_t char_ns);

struct Transmitter {
  bool hold_full = false;
  uint8_t hold = 0;
  bool shifting = false;
  uint8_t shift = 0;
  uint64_t done_at = 0;
  uint64_t free_at = 0;  // when the last character left
  // True when anything changed.
  bool advance(uint64_t now, uint64_t char_ns, bool enabled, Line* line, bool exact_time = true);
  bool empty() const { return !hold_full && !shifting; }
  uint64_t deadline() const { return shifting ? done_at : kNever; }
  // Sends what is held at once (the line is being let go).
  void flush(Line* line);
};

// The receive side: one character per character time from the line, on
// the line's own timeline. A service that comes late (the host was busy)
// catches up, but only into an empty receive register. With exact time (a
// virtual clock) a character overruns an unread one as on the chip; on a
// real clock the host may stop the emulation anywhere for longer than a
// character, so a character waits in the line instead of overrunning one
// the driver had no chance to read.
struct Receiver {
  uint64_t next_at = 0;
  uint64_t last_at = 0;  // when the last character came
  // The next character (and its errors), or -1; `holding` is true while
  // the chip's receive register is still unread.
  int take(uint64_t now, uint64_t char_ns, Line* line, bool holding, bool exact_time,
           uint8_t* errors);
  uint64_t deadline(uint64_t now, Line* line) const;
};

// Character time in ns of `half_bits` half bits at `rate_num / rate_den`
// bits per second (0 rate: a second).
uint64_t char_time_ns(uint32_t half_bits, uint64_t rate_num, uint64_t rate_den);

}  // namespace serial::hw
