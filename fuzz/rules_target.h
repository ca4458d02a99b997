// What the two rules-file targets (quillan's and brindle's) share: the
// home with a two-folder mbox.tbl, the registration prompts answered from
// the first input byte (odd: yes to each; even: no), the rules file from
// the rest.
#pragma once

#include <string>
#include <string_view>

#include "client/test_support/store_builder.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/fs.h"
#include "tools/common/tool_paths.h"

namespace korvan::fuzz {

// Puts the input in place for the reader of `rules_name` (relative to the home).
inline void prepare_rules_input(const uint8_t* data, size_t size, std::string_view rules_name) {
  static FuzzHome& home = FuzzHome::get();
  static const bool resolved = tools::resolve_home_and_folder_dirs() == 1;
  static const std::string table =
      testing::folder_table({{"mbox0000", 0, "Alpha"}, {"mbox0001", 0, "Beta"}});
  static const std::string table_path = home.path("mailbox/mbox.tbl");
  // A registration prompt takes its answer with Enter.
  static const std::string yes = [] {
    std::string keys;
    for (int i = 0; i < 32; ++i) keys += "y\r";
    return keys;
  }();
  if (!resolved) __builtin_trap();
  home.restore_globals();
  Input in(data, size);
  home.console().set_keys(in.byte() % 2 ? std::string_view(yes) : std::string_view("n\r"));
  // Registering a folder only appends to the table: one of the size it
  // was written with still holds those bytes.
  if (dos::file_info(table_path).size != table.size()) home.write("mailbox/mbox.tbl", table);
  home.write(rules_name, in.rest());
}

}  // namespace korvan::fuzz
