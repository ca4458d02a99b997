// Covers: client/address_book.cc
// A user's reserved.rc read into the address book, its index rebuilt from
// it, and every entry named, shown and looked up as the chooser and the
// writers do; the index then holds one sound record per entry, showing
// what the entry shows, and the start-up check finds it current. The
// first entries are then written into a draft.
#include <algorithm>
#include <cstring>
#include <string>

#include "client/address_book.h"
#include "client/console_io.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  // The book reader changes no global state: nothing is put back.
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  static const std::string book_path = home.path("rc/reserved.rc");
  static const std::string index_path = home.path("rc/reserved.db");
  home.write("rc/reserved.rc", {reinterpret_cast<const char*>(data), size});
  home.remove("rc/reserved.db");
  if (rebuild_address_index() != 1) __builtin_trap();
  // One book for every input: a load starts it afresh and keeps its memory.
  static AddressBook book;
  if (book.load(book_path) != dos::Status::kOk) __builtin_trap();
  const std::string index = fuzz::read_file(index_path);
  const size_t indexed = std::min<size_t>(book.size(), kMaxAddressEntries);
  if (index.size() != indexed * kAddressIndexRecordSize) __builtin_trap();
  AddressIndexRecord record;
  for (size_t n = 0; n < book.size(); ++n) {
    const AddressBook::Entry& e = book.entry(n);
    char shown[kAddressIndexTextSize];
    if (address_index_text(book, e, shown) != std::strlen(shown)) __builtin_trap();
    if (n < indexed) {
      const auto* bytes =
          reinterpret_cast<const uint8_t*>(index.data()) + n * kAddressIndexRecordSize;
      if (!decode_address_index_record(bytes, &record) || record.type != e.type ||
          std::strcmp(record.text, shown) != 0) {
        __builtin_trap();
      }
    }
    (void)book.address_text(e);
    for (std::string_view line : book.block_lines(e)) (void)line;
    const std::string_view name = book.name(e);
    const AddressBook::Entry* found =
        e.type == kEntryList ? book.find_list(name) : book.find_alias(name);
    if (e.type != kEntryAddress && !name.empty() && found == nullptr) __builtin_trap();
  }
  // The first entries chosen at once go into a draft; an address entry
  // without an address is the one refusal.
  const size_t chosen = std::min<size_t>(indexed, 8);
  if (chosen == 0) return 0;
  bool all_written = true;
  for (size_t n = 0; n < chosen; ++n) {
    const AddressBook::Entry& e = book.entry(n);
    if (e.type == kEntryAddress && !e.has_address) all_written = false;
  }
  static const std::string draft_path = home.path("draft.txt");
  dos::File draft = dos::File::open_write(draft_path, dos::Mode::kText);
  int column = 0;
  const int written = write_selected_addresses(Selection{1, int32_t(chosen), 0}, draft, &column);
  if ((written == 1) != all_written) __builtin_trap();
  return 0;
}
