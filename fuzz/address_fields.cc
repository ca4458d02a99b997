// Covers: client/addresses.cc client/text_fields.cc
// Options: -max_len=1024
// An address field of received mail split into its items, each reduced to
// its display name and its bare address, and the field-text routines over
// the same bytes. Every output buffer is exactly the size the routine's
// contract names; the first input byte picks the field limit.
#include <cstring>
#include <memory>

#include "client/addresses.h"
#include "client/text_fields.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  (void)home;
  fuzz::Input in(data, size);
  const int max = 1 + in.byte() % 200;
  const std::string field = fuzz::c_text(in.rest());

  auto item = std::make_unique<char[]>(size_t(max) + 1);
  const char* p = field.c_str();
  for (int items = 0; p != nullptr && items < 64; ++items) {
    const char* comma = next_address_item(item.get(), p, max);
    if (std::strlen(item.get()) > size_t(max)) __builtin_trap();
    auto bare = std::make_unique<char[]>(std::strlen(item.get()) + 1);
    extract_mail_address(bare.get(), item.get());
    p = comma != nullptr ? comma + 1 : nullptr;
  }
  auto name = std::make_unique<char[]>(size_t(max) + 1);
  extract_display_name(name.get(), field.c_str(), max);

  auto cleaned = std::make_unique<char[]>(size_t(max) + 1);
  if (copy_field_text(cleaned.get(), field.c_str(), max) > max) __builtin_trap();
  if (field_text(field, max) != cleaned.get()) __builtin_trap();
  auto quoted = std::make_unique<char[]>(field.size() + 1);
  std::memcpy(quoted.get(), field.c_str(), field.size() + 1);
  take_quoted_text(quoted.get());
  trim_trailing_blanks(quoted.get());
  for (const std::string& word : split_words(field)) {
    if (word.empty()) __builtin_trap();
  }
  return 0;
}
