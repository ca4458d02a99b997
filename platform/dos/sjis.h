// Shift_JIS byte classes, shared by the platform, the client and the tools.
// A lead byte and the byte after it form one character, which no routine
// splits.
#pragma once

namespace dos {

// 0x81-0x9F or 0xE0-0xFC.
inline constexpr bool is_sjis_lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
// 0x40-0x7E or 0x80-0xFC: a byte that may follow a lead byte.
inline constexpr bool is_sjis_trail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

}  // namespace dos
