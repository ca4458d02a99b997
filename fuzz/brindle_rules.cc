// Covers: tools/brindle/inbox_sort_rules.cc
// A user's rc/brindle.rc read into the index-based sorter's labels beside
// a small mbox.tbl. The first input byte answers the registration prompts
// (odd: yes to each; even: no); the rest is the rules file. Every label
// read is complete with NUL-terminated fields, and an index record is
// matched against the labels.
#include <vector>

#include "client/test_support/store_builder.h"
#include "fuzz/rules_target.h"
#include "tools/brindle/inbox_sort_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  using namespace korvan::brindle;
  static const store::MessageIndexRecord record =
      testing::index_record('*', "24/03/05", "taro@example.jp", "alpha report");
  fuzz::prepare_rules_input(data, size, kRulesFileName);
  int count = -1;
  std::vector<InboxSortLabel> labels = load_inbox_sort_rules(&count);
  if (count != int(labels.size())) __builtin_trap();
  for (const InboxSortLabel& label : labels) {
    const char* missing = nullptr;
    if (check_inbox_sort_label(label, &missing) != 1) __builtin_trap();
    if (label.key[kKeyMax] != '\0' || label.title[kTitleMax] != '\0' ||
        label.file_name[kFileNameMax] != '\0') {
      __builtin_trap();
    }
  }
  (void)match_inbox_record(record, labels);
  return 0;
}
