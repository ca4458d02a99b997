// Covers: client/settings_cache.cc client/settings.cc client/message_table.cc
// A korvan.ini left by another program. The cache is all or nothing at
// its exact size, so the input edits a whole cache (the shipped table and
// the default settings) rather than replacing it: after a length byte
// (0: keep the size, else cut to a multiple of 35 bytes) come pairs of a
// little-endian offset and the byte to put there. A cache that is taken
// must leave the live table and settings usable, and write back as a cache
// that reads the same.
#include <cstring>
#include <string>

#include "client/message_table.h"
#include "client/password.h"
#include "client/settings.h"
#include "client/settings_cache.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  home.restore_globals();
  static const std::string whole = [] {
    std::string bytes(kSettingsCacheSize, '\0');
    const EncodedSettings head = encode_settings(g_settings);
    std::memcpy(bytes.data(), head.data(), head.size());
    encode_message_table(g_messages, reinterpret_cast<uint8_t*>(bytes.data()) + head.size());
    return bytes;
  }();
  fuzz::Input in(data, size);
  std::string cache = whole;
  const uint8_t cut = in.byte();
  if (cut != 0) cache.resize(std::min<size_t>(cut * 35u, cache.size() + 1));
  while (!in.empty()) {
    const size_t at = in.u16() % kSettingsCacheSize;
    const uint8_t value = in.byte();
    if (at < cache.size()) cache[at] = char(value);
  }
  home.write("rc/korvan.ini", cache);
  if (load_settings_cache() == SettingsCacheState::kRead) {
    for (int n = 0; n < kMessageCount; ++n) (void)std::strlen(message(n));
    if (header_marker_fault(g_messages) != nullptr) __builtin_trap();
    if (g_settings.user_name[sizeof g_settings.user_name - 1] != '\0') __builtin_trap();
    // What was taken is written back as a cache that reads back the same
    // (without the password in the modes that keep it out of the cache).
    SettingsRecord expected = g_settings;
    if (expected.password_mode > 1) std::memset(expected.pop_password, 0, kPasswordLength);
    const EncodedSettings taken = encode_settings(expected);
    const MessageTable table = g_messages;
    if (write_settings_cache() != 1) __builtin_trap();
    if (load_settings_cache() != SettingsCacheState::kRead) __builtin_trap();
    if (encode_settings(g_settings) != taken) __builtin_trap();
    for (int n = 0; n < kMessageCount; ++n) {
      if (std::strcmp(message(n), table.text.data() + table.offset[n]) != 0) __builtin_trap();
    }
  }
  return 0;
}
