// The terminal as the DOS programs saw it: one Shift_JIS byte out at a time,
// one key byte in at a time, a key-waiting test and a seconds clock.
//
// Output bytes are Shift_JIS; the real terminal converts them to the
// terminal's encoding with every double-byte character two columns wide and
// passes outside escape sequences through a filter. Keys arrive as the DOS
// key bytes: Enter CR, Backspace 0x08, ESC 0x1B (a lone ESC after a short
// delay), extended keys (arrows, page keys, function keys) as 0x00 followed
// by a scan code, a double-byte character as its lead and trail bytes.
// The byte 0xFF is never delivered as a key.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace console {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual void put_byte(uint8_t b) = 0;
  // A run of output bytes, as put_byte() of each in turn would show them;
  // a backend that can takes the run in one go.
  virtual void put_bytes(std::string_view bytes);
  virtual void flush() = 0;
  // True when a key byte can be read without blocking.
  virtual bool key_waiting() = 0;
  // Blocks for the next key byte.
  virtual uint8_t read_key() = 0;
  // Blocks until a key is waiting or `ms` milliseconds passed; true when a
  // key is waiting.
  virtual bool wait_for_input(uint32_t ms) = 0;
  // Whole seconds of a monotonic clock.
  virtual uint32_t now_seconds() = 0;
  // Milliseconds of the same clock, for programs that count time from their
  // own start rather than from the last whole second.
  virtual uint64_t now_ms() { return uint64_t(now_seconds()) * 1000; }
  // Writes a text to standard error (filtered as console output is).
  virtual void put_error(std::string_view text);
  // Normal terminal mode around a child program, and back.
  virtual void suspend() {}
  virtual void resume() {}
  // The descriptor key input arrives on, for a wait that polls it beside
  // other descriptors; -1 when there is none (a fake).
  virtual int input_fd() { return -1; }
};

// The backend every console call goes to. Until set_backend() it is the
// real terminal (standard input and output).
Backend& backend();
// Installs `b` (not owned); nullptr restores the real terminal.
void set_backend(Backend* b);

inline void put_byte(uint8_t b) { backend().put_byte(b); }
inline void put_bytes(std::string_view bytes) { backend().put_bytes(bytes); }
inline void flush() { backend().flush(); }
inline bool key_waiting() { return backend().key_waiting(); }
inline uint8_t read_key() { return backend().read_key(); }
inline bool wait_for_input(uint32_t ms) { return backend().wait_for_input(ms); }
inline uint32_t now_seconds() { return backend().now_seconds(); }
inline uint64_t now_ms() { return backend().now_ms(); }
inline void put_error(std::string_view text) { backend().put_error(text); }

// Reads one key and drops it whole: an extended key (0x00 and its scan
// code) or a double-byte character is two bytes queued together, so no half
// of it is left for the next reader. A key typed after it stays.
void skip_key();

// A console for unit tests: a scripted key queue, captured output and a
// clock that only moves when told to (or by `auto_advance` seconds every
// time wait_for_input finds no key). read_key() on an empty queue ends the
// test run with a failure message instead of blocking.
class FakeConsole : public Backend {
 public:
  void put_byte(uint8_t b) override { output.push_back(char(b)); }
  void put_bytes(std::string_view bytes) override { output.append(bytes); }
  void flush() override {}
  void put_error(std::string_view text) override { errors.append(text); }
  bool key_waiting() override;
  uint8_t read_key() override;
  bool wait_for_input(uint32_t ms) override;
  uint32_t now_seconds() override { return clock; }
  uint64_t now_ms() override { return uint64_t(clock) * 1000; }

  // Queues keys. A key scheduled `at` a time becomes visible only once the
  // clock reaches it.
  void type(const std::string& keys);
  void type_at(uint32_t at, const std::string& keys);
  std::string take_output();  // returns and clears the captured output
  std::string take_errors();  // the same for what went to standard error

  std::string output;
  std::string errors;  // what went to standard error
  uint32_t clock = 1000;
  uint32_t auto_advance = 1;
  int suspends = 0, resumes = 0;
  void suspend() override { ++suspends; }
  void resume() override { ++resumes; }

 private:
  struct Key {
    uint32_t at;
    uint8_t byte;
  };
  std::deque<Key> keys_;
};

}  // namespace console
