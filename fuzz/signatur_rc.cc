// Covers: client/signatures.cc
// A user's signatur.rc indexed into signatur.db, and signatures' lines
// read back by the numbers the index gives them.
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
  // Each lookup reads the file again: none, the first two, the last and
  // one past it reach every path.
  const int count = int(records.size());
  for (int n : {0, 1, 2, count, count + 1}) read_signature_lines(n, &lines);
  return 0;
}
