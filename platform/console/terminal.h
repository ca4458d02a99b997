// The real terminal behind the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/console.h"

namespace console {

// Starts console use of the process's terminal: ignores SIGINT, puts
// standard input in raw mode when it is a terminal (saving the settings),
// and arranges that the settings are restored on every exit path. Safe to
// call more than once.
void init_terminal();
// Batch input: a run that nobody watches (cron, nohup, a timer) looks for
// keys only where the user may stop it. While it is on, key_waiting() and
// wait_for_input() take the end of input, or a standard input that is not a
// terminal, for "no key" instead of ending the run; read_key() still ends
// it there.
void set_batch_input(bool on);
// Ctrl-C (SIGINT) is ignored from now on: it reaches the program as a key.
void ignore_interrupt_key();
// Restores the saved terminal settings now (also done at exit).
void restore_terminal();

// Writes Shift_JIS text to standard error through the output filter, at
// once (standard output's buffered text first, so the two keep their order).
void write_standard_error(std::string_view text);
// Writes `bytes` to the terminal as they are, after any buffered output,
// past the output filter: for a full-screen presenter that owns the screen.
void write_terminal_raw(std::string_view bytes);
// Bytes that give the screen back (main screen, cursor, colours) once a
// presenter has taken it. restore_terminal() writes them before the
// terminal settings return, on every exit path, and then forgets them;
// empty clears them.
void set_screen_restore(std::string_view bytes);
// Writes the screen-restoring bytes now, if any, and forgets them.
void restore_screen();

// Ends the run after restoring the terminal: the exit of a lost terminal
// (EOF on input, SIGHUP, SIGTERM, a failed write).
[[noreturn]] void terminal_lost();

// Decodes terminal input bytes into DOS key bytes. Fed raw bytes; whether a
// lone ESC is complete is decided by the caller's timer (flush_escape()).
class KeyDecoder {
 public:
  explicit KeyDecoder(bool host_is_sjis = false) : host_sjis_(host_is_sjis) {}
  // Feeds one input byte; decoded key bytes are appended to `keys`.
  void feed(uint8_t b, std::string& keys);
  // The input paused: a pending lone ESC (or an unfinished sequence) is
  // delivered as what it is.
  void flush_escape(std::string& keys);
  // True while bytes are held waiting for the rest of a sequence.
  bool pending() const { return !held_.empty(); }
  bool pending_escape() const { return !held_.empty() && uint8_t(held_[0]) == 0x1B; }

 private:
  void finish_escape(std::string& keys);
  void finish_utf8(std::string& keys);
  bool host_sjis_;
  std::string held_;
  bool last_cr_ = false;
};

// Converts Shift_JIS console output to the terminal's encoding. Stateful:
// holds a lead byte until its trail arrives. Every double-byte character
// takes two columns (an ambiguous-width one gets a blank after it), an
// unmappable pair shows as the geta mark, and a broken lead byte never
// swallows the control byte after it. Escape sequences pass through the
// filter: only a safe subset of CSI sequences reaches the terminal.
class OutputEncoder {
 public:
  explicit OutputEncoder(bool host_is_sjis = false, bool pad_ambiguous = true)
      : host_sjis_(host_is_sjis), pad_ambiguous_(pad_ambiguous) {}
  void feed(uint8_t b, std::string& out);
  // The same as feed() of every byte of `bytes` in turn.
  void feed(std::string_view bytes, std::string& out);

 private:
  void feed_escape(uint8_t b, std::string& out);
  bool host_sjis_;
  bool pad_ambiguous_;
  int lead_ = -1;
  std::string esc_;  // an escape sequence being collected
  bool in_escape_ = false;
};

// One Shift_JIS double-byte character (lead, trail) to UTF-8; empty when
// CP932 does not map it. `wide` tells whether the terminal shows it in two
// columns.
std::string sjis_pair_to_utf8(uint8_t lead, uint8_t trail, bool* wide);
// One Unicode code point to CP932 bytes (1 or 2); empty when unmapped.
std::string unicode_to_sjis(char32_t cp);

class Terminal : public Backend {
 public:
  void put_byte(uint8_t b) override;
  void put_bytes(std::string_view bytes) override;
  void flush() override;
  bool key_waiting() override;
  uint8_t read_key() override;
  bool wait_for_input(uint32_t ms) override;
  uint32_t now_seconds() override;
  uint64_t now_ms() override;
  void suspend() override;
  void resume() override;
  int input_fd() override { return 0; }
};

}  // namespace console
