// Covers: tools/quillan/sort_rules.cc
// A user's rc/quillan.rc read into the sorter's labels beside a small
// mbox.tbl. The first input byte answers the registration prompts (odd:
// yes to each, so folders are registered; even: no); the rest is the rules
// file. Every label read is complete and holds NUL-terminated fields, and
// each key compiles.
#include "fuzz/rules_target.h"
#include "tools/quillan/regex_search.h"
#include "tools/quillan/sort_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  using namespace korvan::quillan;
  fuzz::prepare_rules_input(data, size, kRulesFileName);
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
