// What the fuzz targets share: a console that shows nothing and answers
// from a key script, a throwaway home with the shipped message table, and
// the small readers of fuzz input (a byte, a cut into parts).
//
// Every target is a thin LLVMFuzzerTestOneInput over the project's own
// reader. Targets run one input after another in one process, so a target
// puts back whatever global state its reader changes before each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console/console.h"

namespace korvan::fuzz {

// Output is dropped. Keys come from a script; with none left read_key()
// cycles through the keys a user wanting out would press (ESC, then y to
// "give up?", ESC, n, Enter, q, 0), so a reader that asks never blocks. A reader still asking
// after kMaxFallbackKeys of them (or the target's lower limit) would ask for
// ever: the run aborts, and libFuzzer reports the input. The clock moves one second per wait.
class QuietConsole : public console::Backend {
 public:
  void put_byte(uint8_t) override {}
  void put_bytes(std::string_view) override {}
  void flush() override {}
  void put_error(std::string_view) override {}
  bool key_waiting() override { return next_ < keys_.size(); }
  uint8_t read_key() override;
  bool wait_for_input(uint32_t) override;
  uint32_t now_seconds() override { return clock_; }

  void set_keys(std::string_view keys) {
    keys_.assign(keys);
    next_ = 0;
    fallback_ = 0;
  }
  // The default, for readers that may ask once per line of their input.
  static constexpr int kMaxFallbackKeys = 10000;
  // A lower bound for a reader whose way out takes few keys, so an input
  // that keeps it asking is reported soon instead of costing thousands.
  void limit_fallback_keys(int n) { max_fallback_ = n; }

 private:
  std::string keys_;
  size_t next_ = 0;  // the next key of keys_
  int fallback_ = 0;
  int max_fallback_ = kMaxFallbackKeys;
  uint32_t clock_ = 1000;
};

// The home every target works in, made once per process: a fresh directory
// (in KORVAN_FUZZ_TMP when set, else on /dev/shm when there is one) whose
// contents live in memory (dos::memory_files), so that the files a reader
// writes, reads, renames and removes for each input cost no system call;
// rc/ and mailbox/ in it, KORVAN pointing at it, the quiet console
// installed, the shipped string.rc loaded and the settings at their
// defaults. The empty directory is removed when the process exits; a crash
// leaves it, so scripts/fuzz.sh gives each run a directory of its own and
// removes that.
class FuzzHome {
 public:
  static FuzzHome& get();

  const std::string& dir() const { return dir_; }
  std::string path(std::string_view relative) const;
  // Writes a file (bytes as given) relative to the home; aborts on failure,
  // since a target that cannot write its input would fuzz nothing.
  void write(std::string_view relative, std::string_view bytes) const;
  void remove(std::string_view relative) const;
  // Makes a directory relative to the home unless there is one; aborts on failure.
  void make_directory(std::string_view relative) const;
  QuietConsole& console() { return console_; }
  // The shipped message table and default settings back in the live
  // globals (every program command refused unstarted), and the key script
  // emptied.
  void restore_globals();

 private:
  FuzzHome();
  std::string dir_;
  QuietConsole console_;
};

// Fuzz input read front to back; reads past the end give zeros and an
// empty rest.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  uint8_t byte();
  uint16_t u16();
  // The bytes up to the next `separator` (dropped), or all that is left.
  std::string_view part(char separator);
  std::string_view rest() const { return rest_; }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The whole of a file (in the home or on the host), empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes a file at a full path (bytes as given); aborts on failure, as
// FuzzHome::write does.
void write_file(const std::string& path, std::string_view bytes);
// The bytes of the settings file `name` as shipped in rc/.
std::string shipped_rc(std::string_view name);

// The input as a NUL-terminated string (NUL bytes inside it end it early,
// as they would for the C-string readers).
std::string c_text(std::string_view bytes);

// A conversion whose output is never longer than its source, as its two
// forms: over every byte of `bytes` (std::string_view to std::string), and
// over the NUL-terminated text into exactly strlen + 1 bytes. Both must
// agree, and neither may grow the text.
template <typename Convert>
void expect_shrinking_conversion(std::string_view bytes, Convert convert) {
  if (convert(bytes).size() > bytes.size()) __builtin_trap();
  const std::string text = c_text(bytes);
  auto room = std::make_unique<char[]>(text.size() + 1);
  convert(text.c_str(), room.get());
  if (convert(std::string_view(text)) != room.get()) __builtin_trap();
}

}  // namespace korvan::fuzz
