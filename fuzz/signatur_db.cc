// Covers: client/signatures.cc
// A signatur.db left by another program beside the shipped signatur.rc:
// the damage check decides whether it is used or rebuilt, then the
// chooser reads it. The input: a flags byte, the keys up to a NUL (ESC and
// the other ways out when they run out), and the rest is signatur.db.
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
  home.restore_globals();
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  g_voice_mode = flags & 1;
  if (flags & 2) g_settings.option_word1 |= uint16_t(1u << kIgnoreCaseSearch);
  home.console().set_keys(in.part('\0'));
  if (flags & 4) {
    home.remove("rc/signatur.rc");
  } else {
    home.write("rc/signatur.rc", text);
  }
  home.write("rc/signatur.db", in.rest());
  if (flags >> 4) dos::fault::arm(flags >> 4, dos::fault::Action::kFail);
  const int rebuilt = rebuild_signature_index();
  dos::fault::disarm();
  if (rebuilt != 1 && (flags >> 4) == 0) __builtin_trap();
  if (dos::name_exists(home.path("rc/signatur.db.000"))) __builtin_trap();
  std::vector<SignatureIndexRecord> records;
  read_signature_index(&records);
  select_signature();
  return 0;
}
