// Covers: client/header_decoder.cc
// Options: -max_len=1024
// A received header line through the MIME encoded-word decoder, both forms
// and both control-byte modes. The char* form gets exactly the room its
// contract names, so a decoded line longer than its source is caught.
#include "client/header_decoder.h"

#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  const std::string line = fuzz::c_text({reinterpret_cast<const char*>(data), size});
  for (DecodedControls controls : {DecodedControls::kDrop, DecodedControls::kKeep}) {
    const std::string decoded = decode_header_words(line, controls);
    auto room = std::make_unique<char[]>(line.size() + 1);
    decode_header_words(line.c_str(), room.get(), controls);
    if (decoded.size() > line.size() || std::strlen(room.get()) > line.size()) __builtin_trap();
    if (decoded != room.get()) __builtin_trap();
  }
  return 0;
}
