// Conversions by the C library's iconv, independent of the client's own
// code, for building test input and reading what the client wrote.
#pragma once

#include <string>
#include <string_view>

namespace korvan::testing {

// UTF-8 to ISO-2022-JP (ending in ASCII) and to Shift_JIS (CP932), and
// back from Shift_JIS; "" when the text has no such form.
std::string to_jis(std::string_view utf8);
std::string to_sjis(std::string_view utf8);
std::string sjis_to_utf8(std::string_view sjis);
// One MIME encoded word holding `utf8` as ISO-2022-JP, base64.
std::string mime_word(std::string_view utf8);

}  // namespace korvan::testing
