/*
 * Loads the rules that sort inbox mails into folders and picks the rule that fits a mail. The
 * loader reads the rules file twice, first to count the "*sort" labels and then to parse them,
 * resolving each Folder title against the folder table as its line is read. Any failure makes the
 * load return an empty list. Matching then tests a record against the labels in file order.
 */
#include "tools/brindle/inbox_sort_rules.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <string>

#include "tools/common/copy_trimmed.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"
#include "tools/quillan/rule_matching.h"
#include "tools/quillan/rules_file.h"

namespace korvan::brindle {
namespace {

using quillan::begins_with_nocase;
using tools::print_message;

bool is_label_line(const char* line) { return begins_with_nocase(line, "*sort"); }

class InboxRulesLoader {
 public:
  bool run(std::vector<InboxSortLabel>* out);

 private:
  void illegal(int line_no) { quillan::print_illegal_description(rules_path_, line_no); }
  bool handle_line(const char* line, int line_no);

  std::string rules_path_;
  std::string table_path_;
  // Opened by run() before the second pass and kept open, so all Folder lines work on the same
  // table file.
  dos::File table_;
  quillan::LabelTable<InboxSortLabel, check_inbox_sort_label> labels_;
};

// Returns false to stop the whole load. Lines before the first "*sort" and lines with an unknown
// key are skipped and do not count as errors.
bool InboxRulesLoader::handle_line(const char* line, int line_no) {
  if (is_label_line(line)) {
    // A new "*sort" line is what ends the label before it; run() calls finish once more for the
    // last label, which has no such line after it.
    if (!labels_.finish(rules_path_)) return false;
    labels_.start();
    return true;
  }
  if (!labels_.in_label) return true;
  static constexpr const char* kKeys[] = {"Field", "Key", "Folder"};
  int key = -1;
  // Only the start of the line is compared, without regard to case, so "FOLDER = Ann" is taken as
  // Folder. The value is whatever follows the first '='.
  for (int k = 0; k < 3 && key < 0; ++k) {
    if (begins_with_nocase(line, kKeys[k])) key = k;
  }
  if (key < 0) return true;
  const char* eq = std::strchr(line, '=');
  if (eq == nullptr) {
    illegal(line_no);
    return false;
  }
  const char* value = eq + 1;
  switch (key) {
    case 0: {
      char field[kFieldValueMax + 1];
      tools::copy_trimmed(field, value, kFieldValueMax);
      if (strcasecmp(field, "From") == 0) {
        labels_.current.field = kFieldFrom;
      } else if (strcasecmp(field, "Subject") == 0) {
        labels_.current.field = kFieldSubject;
      } else {
        print_message(std::string("Invalid target field \"") + field + ".\"", 1);
        illegal(line_no);
        return false;
      }
      break;
    }
    case 1:
      // An empty key passes here; check_inbox_sort_label is what reports it as missing.
      tools::copy_trimmed(labels_.current.key, value, kKeyMax);
      break;
    default:
      tools::copy_trimmed(labels_.current.title, value, kTitleMax);
      // An empty title is refused here, before it could be offered for
      // registration and leave a nameless folder in the table.
      if (labels_.current.title[0] == '\0') {
        illegal(line_no);
        return false;
      }
      if (!quillan::find_or_register_folder(labels_.current.title, table_, table_path_,
                                            labels_.current.file_name))
        return false;
      break;
  }
  return true;
}

// Writes to out only after the last label is finished, so a failed load leaves the caller's vector
// untouched.
bool InboxRulesLoader::run(std::vector<InboxSortLabel>* out) {
  rules_path_ = tools::g_tool_paths.home_dir + kRulesFileName;
  table_path_ = tools::g_tool_paths.folder_dir + tools::kFolderTableName;
  dos::File rules = dos::File::open_read(rules_path_, dos::Mode::kText);
  if (!rules.ok()) {
    tools::print_file_error(tools::kCantOpen, rules_path_);
    return false;
  }
  char line[quillan::kRulesPieceSize + 1];
  size_t labels = 0;
  while (rules.read_line(line, sizeof line) > 0) {
    if (is_label_line(line)) ++labels;
  }
  if (labels == 0) {
    print_message("Sort information not found.", 1);
    return false;
  }
  // The second pass reads the same open file from its start.
  if (!rules.seek(0)) {
    tools::print_file_error(tools::kCantOpen, rules_path_);
    return false;
  }
  // Reserving for the counted labels turns a shortage of memory here into a message and a failed
  // load.
  try {
    labels_.stored.reserve(labels);
  } catch (const std::bad_alloc&) {
    print_message("Too many sort labels.", 1);
    return false;
  }
  if (!quillan::open_folder_table(table_path_, &table_)) return false;
  for (int line_no = 1; rules.read_line(line, sizeof line) > 0; ++line_no) {
    if (quillan::is_rules_comment(line)) continue;
    if (!handle_line(line, line_no)) return false;
  }
  if (!labels_.finish(rules_path_)) return false;
  *out = std::move(labels_.stored);
  return true;
}

}  // namespace

std::vector<InboxSortLabel> load_inbox_sort_rules(int* count) {
  std::vector<InboxSortLabel> labels;
  InboxRulesLoader loader;
  if (!loader.run(&labels)) labels.clear();
  *count = int(labels.size());
  return labels;
}

// Returns 1 for a complete label and leaves *missing alone; otherwise returns 0 and names the
// first absent part in the order Field, Key, Folder. A field of 0 means that no Field line was
// seen.
int check_inbox_sort_label(const InboxSortLabel& label, const char** missing) {
  if (label.field == 0) {
    *missing = "Field";
  } else if (label.key[0] == '\0') {
    *missing = "Key";
  } else if (label.title[0] == '\0') {
    *missing = "Folder";
  } else {
    return 1;
  }
  return 0;
}

int lookup_inbox_sort_folder(InboxSortLabel* label, dos::File& table) {
  return quillan::lookup_folder_title(label->title, table, label->file_name);
}

// The first label that matches wins, so the order in the rules file decides between overlapping
// keys. The result points into labels and holds only until that vector is resized or destroyed;
// null means no rule fits.
InboxSortLabel* match_inbox_record(const store::MessageIndexRecord& record,
                                   std::vector<InboxSortLabel>& labels) {
  // Decoding ended both columns with a NUL, so a record without one is
  // searched only within its column.
  for (InboxSortLabel& label : labels) {
    const char* column = label.field == kFieldFrom ? record.name : record.subject;
    if (quillan::contains_text_exact(column, label.key)) return &label;
  }
  return nullptr;
}

}  // namespace korvan::brindle
