// The process's terminal: raw keyboard through termios, Shift_JIS output
// converted for the host, and the exits of a lost terminal.
#include "platform/console/terminal.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/dos/env.h"

namespace console {

namespace {

constexpr int kIn = 0;
constexpr int kOut = 1;
// How long the rest of an escape sequence may take before the ESC counts
// as the ESC key. Keyboards send a sequence in one write.
constexpr int kEscapeDelayMs = 60;
// How long a started multi-byte character may wait for its other bytes.
constexpr int kCharDelayMs = 1000;
// Output is written at the latest when this much is buffered.
constexpr size_t kOutputLimit = 4096;

// Termios state, shared with the signal handlers.
struct termios g_saved;
volatile sig_atomic_t g_have_saved = 0;
volatile sig_atomic_t g_raw = 0;   // raw mode is wanted (not suspended)
volatile sig_atomic_t g_lost = 0;  // SIGTERM, SIGHUP or a failed write
bool g_initialised = false;
bool g_batch_input = false;

struct termios raw_settings() {
  struct termios t = g_saved;
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// Both are async-signal-safe (tcsetattr only).
void enter_raw() {
  if (!g_have_saved) return;
  struct termios t = raw_settings();
  tcsetattr(kIn, TCSADRAIN, &t);
}

void leave_raw() {
  if (g_have_saved) tcsetattr(kIn, TCSADRAIN, &g_saved);
}

void on_lost_signal(int) { g_lost = 1; }

void on_cont(int) {
  if (g_raw) enter_raw();
}

// A stop request (kill -TSTP) gives the shell a sane terminal while stopped;
// SIGCONT then brings raw mode back.
void on_tstp(int) {
  int saved_errno = errno;
  if (g_raw) leave_raw();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_tstp;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  errno = saved_errno;
}

void install(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a waiting poll returns at once
  sigaction(sig, &sa, nullptr);
}

bool locale_is_sjis() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (loc == locale_t(0)) return false;
  std::string set = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  for (char& c : set) c = char(std::toupper(uint8_t(c)));
  return set == "SHIFT_JIS" || set == "SJIS" || set == "SHIFT-JIS" || set == "CP932" ||
         set == "WINDOWS-31J" || set == "MS_KANJI" || set == "IBM-943";
}

int64_t monotonic_ms() { return int64_t(dos::monotonic_ms()); }

// The state behind every Terminal object: there is one terminal.
struct State {
  State() : encoder(locale_is_sjis(), !cjk_wide()), decoder(locale_is_sjis()) {}
  static bool cjk_wide() {
    const char* v = std::getenv("KORVAN_CJKWIDE");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }
  OutputEncoder encoder;
  KeyDecoder decoder;
  std::string out;
  std::string keys;  // decoded, not yet read
  size_t key_pos = 0;
  int64_t last_input_ms = 0;
  bool eof = false;
  std::string screen_restore;
};

// Writes the buffered output. A write that fails marks the terminal lost;
// the run ends at the next key wait, so work in progress is not cut off.
void write_out(State& s) {
  size_t done = 0;
  while (done < s.out.size() && !g_lost) {
    ssize_t n = write(kOut, s.out.data() + done, s.out.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {kOut, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      g_lost = 1;
    }
  }
  s.out.clear();
}

void flush_at_exit();

// Writes all of `bytes` to `fd` whatever the terminal's state; gives up at
// the first error.
void write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
}

State& state() {
  // Never destroyed: the exit hook flushes it after static destructors may
  // have run.
  static State* s = [] {
    State* p = new State;
    std::atexit(flush_at_exit);
    return p;
  }();
  return *s;
}

void flush_at_exit() { write_out(state()); }

bool have_key(const State& s) { return s.key_pos < s.keys.size(); }

uint8_t pop_key(State& s) {
  uint8_t k = uint8_t(s.keys[s.key_pos++]);
  if (s.key_pos == s.keys.size()) {
    s.keys.clear();
    s.key_pos = 0;
  }
  return k;
}

// Blocks SIGTERM and SIGHUP while the lost flag is checked, so that the
// wait (ppoll with the old mask) cannot miss a signal that came just after.
class BlockLostSignals {
 public:
  BlockLostSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockLostSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  const sigset_t* old() const { return &old_; }

 private:
  sigset_t old_;
};

// Waits up to `timeout_ms` (-1: without limit) until a decoded key is
// queued; true when one is. Ends the run on a lost terminal, and at the end
// of the input once every key before it was delivered (in batch input it
// returns false there instead).
bool fill_keys(State& s, int timeout_ms) {
  write_out(s);
  // A look without waiting cannot sleep through a signal: it needs no mask.
  std::optional<BlockLostSignals> block;
  if (timeout_ms != 0) block.emplace();
  int64_t deadline = timeout_ms < 0 ? 0 : monotonic_ms() + timeout_ms;
  bool polled = false;
  for (;;) {
    if (g_lost) terminal_lost();
    if (have_key(s)) return true;
    if (s.eof) {
      if (g_batch_input) return false;
      terminal_lost();
    }
    int64_t now = monotonic_ms();
    int64_t due = 0;
    if (s.decoder.pending()) {
      due = s.last_input_ms + (s.decoder.pending_escape() ? kEscapeDelayMs : kCharDelayMs);
      if (now >= due) {
        s.decoder.flush_escape(s.keys);
        continue;
      }
    }
    if (polled && timeout_ms >= 0 && now >= deadline) return false;
    int64_t wait = timeout_ms < 0 ? -1 : (deadline > now ? deadline - now : 0);
    if (s.decoder.pending() && (wait < 0 || due - now < wait)) wait = due - now;
    struct pollfd p = {kIn, POLLIN, 0};
    struct timespec ts;
    struct timespec* tsp = nullptr;
    if (wait >= 0) {
      ts.tv_sec = time_t(wait / 1000);
      ts.tv_nsec = long(wait % 1000) * 1000000;
      tsp = &ts;
    }
    int r = block ? ppoll(&p, 1, tsp, block->old()) : poll(&p, 1, 0);
    polled = true;
    if (r < 0) {
      if (errno != EINTR) g_lost = 1;
      continue;
    }
    if (r == 0) continue;
    uint8_t buf[256];
    ssize_t n = read(kIn, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) s.decoder.feed(buf[i], s.keys);
      s.last_input_ms = monotonic_ms();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // End of input (or a hung-up terminal): what was typed before it is
      // still delivered.
      s.decoder.flush_escape(s.keys);
      s.eof = true;
    }
  }
}

}  // namespace

void ignore_interrupt_key() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
}

void init_terminal() {
  ignore_interrupt_key();
  signal(SIGPIPE, SIG_IGN);
  state();
  if (!g_initialised) {
    g_initialised = true;
    install(SIGTERM, on_lost_signal);
    install(SIGHUP, on_lost_signal);
    install(SIGCONT, on_cont);
    install(SIGTSTP, on_tstp);
    if (isatty(kIn) && tcgetattr(kIn, &g_saved) == 0) {
      g_have_saved = 1;
      std::atexit(restore_terminal);
    }
  }
  g_raw = 1;
  enter_raw();
}

void write_standard_error(std::string_view text) {
  State& s = state();
  write_out(s);
  OutputEncoder encoder(locale_is_sjis(), !State::cjk_wide());
  std::string out;
  encoder.feed(text, out);
  write_all(2, out);
}

void write_terminal_raw(std::string_view bytes) {
  State& s = state();
  if (g_lost) return;
  s.out.append(bytes);
  write_out(s);
}

void set_screen_restore(std::string_view bytes) { state().screen_restore.assign(bytes); }

void restore_screen() {
  State& s = state();
  write_out(s);
  if (s.screen_restore.empty()) return;
  // Written even when the terminal counts as lost: after SIGTERM or SIGHUP
  // it may well still be there, and a failed write costs nothing.
  const std::string bytes = std::move(s.screen_restore);
  s.screen_restore.clear();
  write_all(kOut, bytes);
}

void restore_terminal() {
  restore_screen();
  g_raw = 0;
  leave_raw();
}

void terminal_lost() {
  restore_terminal();
  std::exit(1);
}

void Terminal::put_byte(uint8_t b) {
  State& s = state();
  if (g_lost) return;  // nobody can see it any more
  s.encoder.feed(b, s.out);
  if (s.out.size() >= kOutputLimit) write_out(s);
}

void Terminal::put_bytes(std::string_view bytes) {
  State& s = state();
  if (g_lost) return;
  s.encoder.feed(bytes, s.out);
  if (s.out.size() >= kOutputLimit) write_out(s);
}

void Terminal::flush() { write_out(state()); }

void set_batch_input(bool on) { g_batch_input = on; }

namespace {
// In batch input, true when no key can come: the input ended or is no
// terminal. Keys read before the end are still delivered.
bool batch_without_keys(const State& s) {
  return g_batch_input && !have_key(s) && (s.eof || !isatty(kIn));
}
}  // namespace

bool Terminal::key_waiting() {
  State& s = state();
  if (batch_without_keys(s)) {
    write_out(s);
    if (g_lost) terminal_lost();
    return false;
  }
  return fill_keys(s, 0);
}

uint8_t Terminal::read_key() {
  State& s = state();
  if (!fill_keys(s, -1)) terminal_lost();  // the end of a batch run's input
  return pop_key(s);
}

bool Terminal::wait_for_input(uint32_t ms) {
  int timeout = ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(ms);
  State& s = state();
  if (batch_without_keys(s)) {
    write_out(s);
    if (g_lost) terminal_lost();
    poll(nullptr, 0, timeout);
    return false;
  }
  if (g_batch_input) {
    // The input may end during the wait: it is then waited out as "no key".
    const int64_t deadline = monotonic_ms() + timeout;
    if (fill_keys(s, timeout)) return true;
    const int64_t left = deadline - monotonic_ms();
    if (left > 0) poll(nullptr, 0, int(left));
    return false;
  }
  return fill_keys(s, timeout);
}

uint32_t Terminal::now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(ts.tv_sec);
}

uint64_t Terminal::now_ms() { return uint64_t(monotonic_ms()); }

void Terminal::suspend() {
  write_out(state());
  g_raw = 0;
  leave_raw();
}

void Terminal::resume() {
  if (!g_initialised) return;
  g_raw = 1;
  enter_raw();
}

}  // namespace console
