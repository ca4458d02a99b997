// Covers: client/code_conversion.cc
// Options: -max_len=1024
// Received text through eucjp_to_sjis: the string form over every byte, and the
// char* form into the strlen + 1 bytes its contract says are enough.
#include "client/code_conversion.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Convert {
  std::string operator()(std::string_view source) const { return korvan::eucjp_to_sjis(source); }
  void operator()(const char* source, char* destination) const {
    korvan::eucjp_to_sjis(source, destination);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvan::fuzz::expect_shrinking_conversion({reinterpret_cast<const char*>(data), size}, Convert{});
  return 0;
}
