// Covers: client/string_rc.cc client/message_table.cc
// A user's string.rc read into the message table. A table the reader
// accepts must also survive the cache's encoding: every entry ends inside
// the text block.
#include "client/string_rc.h"

#include <cstring>

#include "client/message_table.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  home.restore_globals();
  home.write("rc/string.rc", {reinterpret_cast<const char*>(data), size});
  if (load_message_table() == 1) {
    static uint8_t encoded[kMessageTableEncodedSize];
    encode_message_table(g_messages, encoded);
    MessageTable again;
    if (!decode_message_table(encoded, again)) __builtin_trap();
    for (int n = 0; n < kMessageCount; ++n) {
      if (std::strcmp(message(n), again.text.data() + again.offset[n]) != 0) __builtin_trap();
    }
  }
  return 0;
}
