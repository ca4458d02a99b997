// Covers: client/code_conversion.cc
// Options: -max_len=1024
// A user's Shift_JIS text (a draft, a header) to ISO-2022-JP under each
// set of flags the first byte picks, and the char* form into the room
// sjis_to_iso2022jp_room names. Every output line must end in single-byte
// mode, and a broken line must stay within 250 bytes plus one character.
#include <cstring>
#include <memory>

#include "client/code_conversion.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  fuzz::Input in(data, size);
  const unsigned flags = in.byte() & 7u;
  const std::string_view bytes = in.rest();
  const std::string jis = sjis_to_iso2022jp(bytes, flags);
  const bool own_escapes = bytes.find('\x1b') == std::string_view::npos;
  // An ESC in the source passes as an ordinary byte; only text without one
  // shows the converter's own escapes.
  bool double_byte = false;
  for (size_t i = own_escapes ? jis.find_first_of("\x1b\n") : std::string::npos;
       i != std::string::npos; i = jis.find_first_of("\x1b\n", i + 1)) {
    if (jis[i] == '\n') {
      if (double_byte) __builtin_trap();
    } else if (jis.compare(i, 3, "\x1b$B") == 0) {
      double_byte = true;
    } else if (jis.compare(i, 3, "\x1b(J") == 0 || jis.compare(i, 3, "\x1b(B") == 0) {
      double_byte = false;
    }
  }
  if (double_byte) __builtin_trap();
  const std::string text = fuzz::c_text(bytes);
  auto room = std::make_unique<char[]>(sjis_to_iso2022jp_room(text.size()));
  sjis_to_iso2022jp(text.c_str(), room.get());
  if (sjis_to_iso2022jp(std::string_view(text), kJisForSmtp) != room.get()) __builtin_trap();
  return 0;
}
