// Covers: client/signatures.cc
// A signatur.db left by another program beside the shipped signatur.rc:
// the damage check decides whether it is used or rebuilt, then the
// chooser reads it. The input: a flags byte, the keys up to a NUL (ESC and
// the other ways out when they run out; only the first 96 are pressed),
// and the rest is signatur.db.
// Flags: bit 0 voice mode (the chooser is a search), bit 1 searches ignore
// case, bit 2 there is no signatur.rc, bits 4-7 the mutating step of the
// rebuild that fails (none for 0). A failed rebuild leaves the old
// signatur.db or none, never a work file beside it.
#include <filesystem>
#include <vector>

#include "client/run_flags.h"
#include "client/settings.h"
#include "client/signatures.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/fault.h"
#include "platform/dos/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = []() -> fuzz::FuzzHome& {
    fuzz::FuzzHome& h = fuzz::FuzzHome::get();
    // The chooser is left within a dozen of the fallback keys.
    h.console().limit_fallback_keys(100);
    return h;
  }();
  static const std::string text = fuzz::shipped_rc("signatur.rc");
  static const std::string rc_path = home.path("rc/signatur.rc");
  static const std::string index_path = home.path("rc/signatur.db");
  static const std::string work_path = home.path("rc/signatur.db.000");
  // No reader changes signatur.rc: it is written only where the previous
  // input removed it. Every index written after it is newer.
  static bool rc_there = false;
  home.restore_globals();
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  g_voice_mode = flags & 1;
  if (flags & 2) g_settings.option_word1 |= uint16_t(1u << kIgnoreCaseSearch);
  // Keys beyond kMaxKeys are not pressed: that is room for a search text of
  // full length and the answers after it, while one input cannot cost
  // hundreds of pages or lists.
  constexpr size_t kMaxKeys = 96;
  home.console().set_keys(in.part('\0').substr(0, kMaxKeys));
  if ((flags & 4) && rc_there) {
    home.remove("rc/signatur.rc");
  } else if (!(flags & 4) && !rc_there) {
    fuzz::write_file(rc_path, text);
  }
  rc_there = !(flags & 4);
  fuzz::write_file(index_path, in.rest());
  if (flags >> 4) dos::fault::arm(flags >> 4, dos::fault::Action::kFail);
  const int rebuilt = rebuild_signature_index();
  dos::fault::disarm();
  if (rebuilt != 1 && (flags >> 4) == 0) __builtin_trap();
  if (dos::name_exists(work_path)) __builtin_trap();
  std::vector<SignatureIndexRecord> records;
  read_signature_index(&records);
  select_signature();
  return 0;
}
