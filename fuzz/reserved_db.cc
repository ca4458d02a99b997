// Covers: client/address_book.cc client/address_chooser.cc
// A reserved.db left by another program beside a small reserved.rc: the
// chooser's start-up check decides whether it is sound or is rebuilt, and
// the chooser pages through what is then there. The input: a flags byte
// (bit 0 voice mode, bit 1 searches ignore case), the keys up to a NUL (ESC
// and the other ways out when they run out; only the first 96 are
// pressed), and the rest is reserved.db.

#include <string>

#include "client/address_book.h"
#include "client/address_chooser.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  // The book is written once: no reader changes it, and every index
  // written after it is newer, so the index is what is read.
  static fuzz::FuzzHome& home = []() -> fuzz::FuzzHome& {
    fuzz::FuzzHome& h = fuzz::FuzzHome::get();
    // The chooser is left within a dozen of the fallback keys.
    h.console().limit_fallback_keys(100);
    h.write("rc/reserved.rc",
            "*address\r\nTaro <taro@example.jp>\r\n*alias taro\r\ntaro@example.jp\r\n"
            "*list friends\r\ntaro\r\nhanako@example.jp\r\n");
    return h;
  }();
  static const std::string index_path = home.path("rc/reserved.db");
  // The index the start-up check builds from the book when there is none.
  static const std::string rebuilt_index = [] {
    if (rebuild_address_index() != 1) __builtin_trap();
    return fuzz::read_file(index_path);
  }();
  home.restore_globals();
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  g_voice_mode = flags & 1;
  if (flags & 2) g_settings.option_word1 |= uint16_t(1u << kIgnoreCaseSearch);
  // Keys beyond kMaxKeys are not pressed: that is room for a search text of
  // full length and the answers after it, while one input cannot cost
  // hundreds of pages or address lists.
  constexpr size_t kMaxKeys = 96;
  home.console().set_keys(in.part('\0').substr(0, kMaxKeys));
  home.write("rc/reserved.db", in.rest());
  // The chooser's start-up check keeps the index it finds or replaces it
  // with the one built from the book; a failed rebuild leaves neither.
  const Selection chosen = select_address_entries(0);
  const std::string index = fuzz::read_file(index_path);
  const bool rebuilt = index != in.rest();
  if (rebuilt && index != rebuilt_index) __builtin_trap();
  if (is_command_code(chosen.first)) return 0;
  // An index rebuilt from the book numbers its entries: every entry
  // chosen from it is written. A sound index left by another program may
  // offer more entries than the book has.
  static const std::string draft_path = home.path("draft.txt");
  dos::File draft = dos::File::open_write(draft_path, dos::Mode::kText);
  int column = 0;
  if (write_selected_addresses(chosen, draft, &column) != 1 && rebuilt) __builtin_trap();
  return 0;
}
