#include "platform/serial/hw_line.h"

#include <termios.h>

#include <algorithm>
#include <cstring>

namespace serial::hw {

int TtyLine::read_byte(uint8_t* errors, size_t due) {
  *errors = 0;
  if (in_at_ == in_len_) {
    in_at_ = 0;
    in_len_ = port_->read_bytes(in_, std::min(std::max(due, size_t(1)), sizeof in_));
    if (in_len_ == 0) {
      hint_ = false;
      return -1;
    }
  }
  return in_[in_at_++];
}

bool TtyLine::write_byte(uint8_t b) {
  if (hung_) return true;  // nobody is there to take it
  // While the tty refuses what was kept, the chip keeps its character.
  if (refused_ && flush()) return false;
  if (out_len_ == sizeof out_ && flush()) return false;
  out_[out_len_++] = b;
  return true;
}

bool TtyLine::flush() {
  if (out_len_ == 0) return false;
  size_t put = port_->write_bytes(out_, out_len_);
  if (port_->known_hung_up()) {
    hung_ = true;
    put = out_len_;
  }
  std::memmove(out_, out_ + put, out_len_ - put);
  out_len_ -= put;
  refused_ = out_len_ != 0;
  return refused_;
}

void TtyLine::read_lines(uint64_t now) {
  lines_ = port_->lines() & kPeerLines;
  lines_at_ = now;
  lines_valid_ = true;
}

void TtyLine::advance(uint64_t now) {
  // The lines cost a call to the kernel; a millisecond old is fresh enough
  // for every reader, the socket's changes come through take_lines().
  if (!lines_valid_ || now - lines_at_ >= 1000000) {
    read_lines(now);
    // While the descriptor is not waited on, its hang-up shows only to a
    // read, and a chip that is not reading would never see it.
    if (input_hint()) check_hangup();
  }
}

uint8_t TtyLine::peer_lines() {
  if (!lines_valid_) read_lines(lines_at_);
  return hung_ ? 0 : lines_;
}

void TtyLine::take_lines() {
  port_->take_peer_lines();
  lines_valid_ = false;
}

void TtyLine::check_hangup() {
  if (!hung_ && port_->hung_up()) hung_ = true;
}

bool TtyLine::hung_up() {
  if (!hung_ && port_->known_hung_up()) hung_ = true;
  // What came before the end is still read.
  return hung_ && in_at_ == in_len_;
}

uint32_t TtyLine::own_rate() {
  struct termios t;
  if (!port_->termios_now(&t)) return 9600;
  speed_t s = cfgetospeed(&t);
  static constexpr uint32_t kRates[] = {50,    75,    110,    134,    150,    200,   300,
                                        600,   1200,  1800,   2400,   4800,   9600,  19200,
                                        38400, 57600, 115200, 230400, 460800, 921600};
  for (uint32_t r : kRates)
    if (speed_of(r) == s) return r;
  return 9600;
}

int MemoryLine::read_byte(uint8_t* errors, size_t) {
  if (to_chip.empty()) return -1;
  Char c = to_chip.front();
  to_chip.pop_front();
  *errors = c.errors;
  return c.byte;
}

bool MemoryLine::set_format(const LineFormat& f) {
  if (speed_of(f.baud) == 0 || f.baud == refuse_rate) return false;
  format = f;
  ++formats;
  return true;
}

bool Transmitter::advance(uint64_t now, uint64_t char_ns, bool enabled, Line* line,
                          bool exact_time) {
  bool changed = false;
  uint64_t start = now;
  if (!exact_time && !shifting && free_at <= now && now - free_at < catch_up_ns(char_ns))
    start = free_at;
  for (;;) {
    if (shifting) {
      if (now < done_at) break;
      if (line && !line->write_byte(shift)) {
        done_at = now + char_ns;  // the line is full: try again a character later
        break;
      }
      shifting = false;
      changed = true;
      start = free_at = done_at;
    }
    if (!hold_full || !enabled) break;
    shift = hold;
    hold_full = false;
    shifting = true;
    done_at = start + char_ns;
    changed = true;
  }
  return changed;
}

void Transmitter::flush(Line* line) {
  if (shifting && line) line->write_byte(shift);
  if (hold_full && line) line->write_byte(hold);
  shifting = hold_full = false;
}

int Receiver::take(uint64_t now, uint64_t char_ns, Line* line, bool holding, bool exact_time,
                   uint8_t* errors) {
  if (!line || now < next_at) return -1;
  // A character overruns an unread one only a whole character after it
  // came, as on the wire; a late service that catches up waits instead.
  if (holding && (!exact_time || now - last_at < char_ns)) return -1;
  // Far behind (a long stop of the host): start the pace again from now.
  if (now - next_at > catch_up_ns(char_ns)) next_at = now;
  int b = line->read_byte(errors, size_t((now - next_at) / (char_ns ? char_ns : 1)) + 1);
  if (b < 0) {
    next_at = now;  // the line was idle: no lateness to make up
    return -1;
  }
  next_at += char_ns;
  last_at = now;
  return b;
}

uint64_t Receiver::deadline(uint64_t now, Line* line) const {
  if (!line || !line->input_hint()) return kNever;
  return std::max(next_at, now);
}

uint64_t catch_up_ns(uint64_t char_ns) {
  // Never more characters than the receive ring takes beyond its high
  // mark: one interrupt serves every character a catch-up delivers.
  return std::min(std::max(kCatchUpNs, 64 * char_ns), 512 * char_ns);
}

uint64_t char_time_ns(uint32_t half_bits, uint64_t rate_num, uint64_t rate_den) {
  if (rate_num == 0) return 1000000000ULL;
  // half_bits / 2 / (num / den) seconds
  unsigned __int128 ns = (unsigned __int128)half_bits * 1000000000ULL * rate_den;
  return uint64_t(ns / (2 * (unsigned __int128)rate_num));
}

}  // namespace serial::hw
