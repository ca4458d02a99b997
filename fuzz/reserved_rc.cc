// Covers: client/address_book.cc
// A user's reserved.rc read into the address book, every entry named,
// shown and looked up as the chooser and the writers do, and its index
// rebuilt from it.
#include "client/address_book.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  home.restore_globals();
  home.write("rc/reserved.rc", {reinterpret_cast<const char*>(data), size});
  home.remove("rc/reserved.db");
  AddressBook book;
  if (book.load(home.path("rc/reserved.rc")) != dos::Status::kOk) __builtin_trap();
  for (size_t n = 0; n < book.size(); ++n) {
    const AddressBook::Entry& e = book.entry(n);
    const std::string shown = address_index_text(book, e);
    if (shown.size() >= kAddressIndexTextSize) __builtin_trap();
    (void)book.address_text(e);
    for (std::string_view line : book.block_lines(e)) (void)line;
    const std::string_view name = book.name(e);
    const AddressBook::Entry* found =
        e.type == kEntryList ? book.find_list(name) : book.find_alias(name);
    if (e.type != kEntryAddress && !name.empty() && found == nullptr) __builtin_trap();
  }
  if (rebuild_address_index() != 1) __builtin_trap();
  return 0;
}
