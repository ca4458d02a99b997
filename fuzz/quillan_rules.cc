// Covers: tools/quillan/sort_rules.cc
// A user's rc/quillan.rc read into the sorter's labels beside a small
// mbox.tbl. The first input byte answers the registration prompts (odd:
// yes to each, so folders are registered; even: no); the rest is the rules
// file. Every label read is complete and holds NUL-terminated fields, and
// each key compiles.
#include <cstring>
#include <string>

#include "client/test_support/store_builder.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/fs.h"
#include "tools/common/tool_paths.h"
#include "tools/quillan/regex_search.h"
#include "tools/quillan/sort_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  using namespace korvan::quillan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  static const bool resolved = tools::resolve_home_and_folder_dirs() == 1;
  static const std::string table =
      testing::folder_table({{"mbox0000", 0, "Alpha"}, {"mbox0001", 0, "Beta"}});
  static const std::string table_path = home.path("mailbox/mbox.tbl");
  if (!resolved) __builtin_trap();
  home.restore_globals();
  fuzz::Input in(data, size);
  // A registration prompt takes its answer with Enter.
  static const std::string yes = [] {
    std::string keys;
    for (int i = 0; i < 32; ++i) keys += "y\r";
    return keys;
  }();
  home.console().set_keys(in.byte() % 2 ? std::string_view(yes) : std::string_view("n\r"));
  // Registering a folder only appends to the table: one of the size it
  // was written with still holds those bytes.
  if (dos::file_info(table_path).size != table.size()) home.write("mailbox/mbox.tbl", table);
  home.write(kRulesFileName, in.rest());
  const int labels = load_sort_rules();
  if (labels != int(g_sorter.labels.size()) && labels != 0) __builtin_trap();
  for (const SortLabel& label : g_sorter.labels) {
    const char* missing = nullptr;
    if (check_sort_label(label, &missing) != 1) __builtin_trap();
    if (label.key[kKeyMax] != '\0' || label.title[kTitleMax] != '\0' ||
        label.file_name[kFileNameMax] != '\0' || label.field[kFieldMax] != '\0') {
      __builtin_trap();
    }
    if (label.method & kMethodRegex) (void)compile_regex(label.key);
  }
  return 0;
}
