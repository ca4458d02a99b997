// Covers: client/signatures.cc
// A user's signatur.rc indexed into signatur.db, and every signature's
// lines read back by the number the index gives it.
#include <string>
#include <vector>

#include "client/signatures.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  home.restore_globals();
  home.remove("rc/signatur.db");
  home.write("rc/signatur.rc", {reinterpret_cast<const char*>(data), size});
  if (rebuild_signature_index() != 1) __builtin_trap();
  std::vector<SignatureIndexRecord> records;
  if (read_signature_index(&records) != 1) __builtin_trap();
  (void)default_signature_number(records);
  std::vector<std::string> lines;
  for (size_t n = 0; n <= records.size() + 1 && n < 64; ++n) read_signature_lines(int(n), &lines);
  return 0;
}
