// Covers: client/signatures.cc
// A signatur.db left by another program beside the shipped signatur.rc:
// the damage check decides whether it is used or rebuilt, then the
// chooser reads it (keys from the input, ESC when they run out).
#include <vector>

#include "client/signatures.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  static const std::string text = fuzz::shipped_rc("signatur.rc");
  home.restore_globals();
  fuzz::Input in(data, size);
  home.console().set_keys(in.part('\0'));
  home.write("rc/signatur.rc", text);
  home.write("rc/signatur.db", in.rest());
  if (rebuild_signature_index() != 1) __builtin_trap();
  std::vector<SignatureIndexRecord> records;
  read_signature_index(&records);
  select_signature();
  return 0;
}
