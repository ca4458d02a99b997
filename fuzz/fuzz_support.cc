/*
 * Gives fuzz targets a private home directory, a scripted console and a cursor over their input
 * bytes. The first call of FuzzHome::get() builds the home and loads the message table; later
 * calls return the same object. Between inputs restore_globals() puts the message table, settings,
 * mode flags and key script back, but leaves files in the home and the console clock as they are.
 * Setup and write failures abort, while Input answers exhausted data with zeros or empty views.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "client/home_paths.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "platform/dos/memory_files.h"

namespace korvan::fuzz {

uint8_t QuietConsole::read_key() {
  if (next_ == keys_.size()) {
    static constexpr char kWayOut[] = "\x1by\x1bn\rq0";
    if (++fallback_ > max_fallback_) {
      std::fputs("korvan fuzz: the reader keeps asking for keys\n", stderr);
      std::abort();
    }
    // The array's closing NUL is left out of the cycle, so seven keys repeat: fallback 1 gives
    // index 0 (ESC), 7 gives '0', and 8 wraps to ESC.
    return uint8_t(kWayOut[(fallback_ - 1) % (sizeof kWayOut - 1)]);
  }
  return uint8_t(keys_[next_++]);
}

bool QuietConsole::wait_for_input(uint32_t) {
  // Time moves even when a key is ready, so a loop waiting on now_seconds() can reach its deadline
  // without real delay.
  ++clock_;
  return next_ < keys_.size();
}

namespace {

std::string make_home_dir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const char* chosen = std::getenv("KORVAN_FUZZ_TMP");
  const fs::path base = chosen != nullptr && *chosen != '\0' ? fs::path(chosen)
                        : fs::is_directory("/dev/shm", ec)   ? fs::path("/dev/shm")
                                                             : fs::temp_directory_path();
  std::string pattern = (base / "korvan-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("korvan fuzz: mkdtemp");
    std::abort();
  }
  return pattern;
}

// Holds its own copy of the path because the static FuzzHome finishes construction after
// remove_home is registered, and so is destroyed before that handler runs.
std::string& home_to_remove() {
  static std::string dir;
  return dir;
}

void remove_home() {
  std::error_code ignored;
  if (!home_to_remove().empty()) std::filesystem::remove_all(home_to_remove(), ignored);
}

}  // namespace

FuzzHome& FuzzHome::get() {
  static FuzzHome home;
  return home;
}

FuzzHome::FuzzHome() : dir_(make_home_dir()) {
  // This call must precede atexit: it constructs the static string first, so the string outlives
  // remove_home.
  home_to_remove() = dir_;
  std::atexit(remove_home);
  dos::memory_files::serve(dir_);
  make_directory("rc");
  make_directory("mailbox");
  setenv("KORVAN", dir_.c_str(), 1);
  unsetenv("TMP");
  unsetenv("MBOX");
  console::set_backend(&console_);
  write("rc/string.rc", shipped_rc("string.rc"));
  if (init_paths() != 1 || load_message_table() != 1) {
    std::fputs("korvan fuzz: the shipped string.rc does not load\n", stderr);
    std::abort();
  }
  restore_globals();
}

void FuzzHome::restore_globals() {
  // Captured once, on the first call, which the constructor makes right after loading string.rc; a
  // call before that load would freeze an unloaded table.
  static const MessageTable shipped = g_messages;
  g_messages = shipped;
  set_default_settings(g_settings);
  // No reader starts a program: a command line of more words than the
  // runner takes is refused before anything is spawned. The viewer's and
  // the editor's fill their field, so with the path of a file in the home
  // the line is longer than the runner takes and is refused before it is
  // even split into words.
  static constexpr char kRefused[] = "- - - - - - - - - - - -";
  static constexpr char kRefusedFileCommand[] =
      "-------------------------------------------------------- - - - - - - - - - - - -";
  // Equal sizes, NUL included, mean the strcpy below fills each field exactly without overrunning
  // it.
  static_assert(sizeof kRefusedFileCommand == sizeof g_settings.viewer_command &&
                sizeof kRefusedFileCommand == sizeof g_settings.editor_command);
  for (char* command : {g_settings.viewer_command, g_settings.editor_command}) {
    std::strcpy(command, kRefusedFileCommand);
  }
  for (char* command :
       {g_settings.print_command, g_settings.newmail_command, g_settings.body_filter_command}) {
    std::strcpy(command, kRefused);
  }
  g_no_network_mode = 0;
  g_voice_mode = 0;
  console_.set_keys("");
}

std::string FuzzHome::path(std::string_view relative) const {
  return dir_ + "/" + std::string(relative);
}

void FuzzHome::write(std::string_view relative, std::string_view bytes) const {
  write_file(path(relative), bytes);
}

void write_file(const std::string& p, std::string_view bytes) {
  dos::File f = dos::File::open_write(p, dos::Mode::kBinary);
  if (!f.write(bytes) || !f.close()) {
    std::fprintf(stderr, "korvan fuzz: cannot write %s\n", p.c_str());
    std::abort();
  }
}

void FuzzHome::remove(std::string_view relative) const { dos::remove_file(path(relative)); }

void FuzzHome::make_directory(std::string_view relative) const {
  const std::string p = path(relative);
  if (!dos::is_directory(p) && !dos::make_directory(p)) {
    std::fprintf(stderr, "korvan fuzz: cannot make %s\n", p.c_str());
    std::abort();
  }
}

uint8_t Input::byte() {
  if (rest_.empty()) return 0;
  const uint8_t b = uint8_t(rest_.front());
  rest_.remove_prefix(1);
  return b;
}

uint16_t Input::u16() {
  // Low byte first: 0x34 0x12 gives 0x1234. Reading it in its own statement fixes the order, which
  // the operands of | would not.
  const uint16_t low = byte();
  return uint16_t(low | byte() << 8);
}

std::string_view Input::part(char separator) {
  const size_t at = rest_.find(separator);
  std::string_view piece = rest_.substr(0, at);
  // Without a separator, at + 1 would wrap to 0 and consume nothing, so that case drops the whole
  // rest.
  rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
  return piece;
}

std::string read_file(const std::string& path) {
  dos::File f = dos::File::open_read(path, dos::Mode::kBinary);
  std::string bytes;
  char block[4096];
  while (const size_t n = f.read(block, sizeof block)) bytes.append(block, n);
  return bytes;
}

std::string shipped_rc(std::string_view name) {
  return read_file(KORVAN_RC_DIR "/" + std::string(name));
}

std::string c_text(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

}  // namespace korvan::fuzz
