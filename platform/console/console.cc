/*
 * Routes console calls to one replaceable backend and implements the scripted console for tests.
 * The backend is looked up on each call, so a replacement takes effect at once. The fake's queue
 * and clock work together: a key shows once the clock reaches its time, and waiting or reading can
 * move the clock.
 */
#include "platform/console/console.h"

#include <unistd.h>

#include <cstdio>

#include "platform/console/terminal.h"
#include "platform/dos/sjis.h"

namespace console {

namespace {

Backend* g_backend = nullptr;

// Built on first use, so a run that installs a fake before any console call does not construct the
// terminal.
Backend& real_terminal() {
  static Terminal terminal;
  return terminal;
}

}  // namespace

Backend& backend() { return g_backend ? *g_backend : real_terminal(); }

void set_backend(Backend* b) { g_backend = b; }

void Backend::put_bytes(std::string_view bytes) {
  for (char c : bytes) put_byte(uint8_t(c));
}

void Backend::put_error(std::string_view text) { write_standard_error(text); }

void skip_key() {
  const uint8_t key = read_key();
  // The second read is made only if a byte is waiting, so a lone first byte cannot block.
  if ((key == 0 || dos::is_sjis_lead(key)) && key_waiting()) read_key();
}

// Only the front key is tested, so a later-timed key hides those queued behind it.
bool FakeConsole::key_waiting() { return !keys_.empty() && keys_.front().at <= clock; }

uint8_t FakeConsole::read_key() {
  if (keys_.empty()) {
    // A test that reads more keys than it typed would block forever on a
    // real terminal; end the run loudly instead.
    std::fputs("FakeConsole: read_key with no key queued\n", stderr);
    std::fflush(stderr);
    _exit(3);
  }
  Key k = keys_.front();
  keys_.pop_front();
  if (k.at > clock) clock = k.at;  // blocking until the key arrives
  return k.byte;
}

bool FakeConsole::wait_for_input(uint32_t ms) {
  (void)ms;
  if (key_waiting()) return true;
  clock += auto_advance;
  return key_waiting();
}

void FakeConsole::type(const std::string& keys) { type_at(0, keys); }

void FakeConsole::type_at(uint32_t at, const std::string& keys) {
  for (char c : keys) keys_.push_back(Key{at, uint8_t(c)});
}

std::string FakeConsole::take_errors() {
  std::string out;
  out.swap(errors);
  return out;
}

std::string FakeConsole::take_output() {
  std::string out;
  out.swap(output);
  return out;
}

}  // namespace console
