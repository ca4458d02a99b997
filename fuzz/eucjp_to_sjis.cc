// Covers: client/code_conversion.cc
// Options: -max_len=1024
// Received text through eucjp_to_sjis: the string form over every byte, and the
// char* form into the strlen + 1 bytes its contract says are enough.
#include <cstring>
#include <memory>

#include "client/code_conversion.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string whole = eucjp_to_sjis(bytes);
  if (whole.size() > size) __builtin_trap();
  const std::string text = fuzz::c_text(bytes);
  auto room = std::make_unique<char[]>(text.size() + 1);
  eucjp_to_sjis(text.c_str(), room.get());
  if (eucjp_to_sjis(std::string_view(text)) != room.get()) __builtin_trap();
  return 0;
}
