/*
 * Turns the rules file into the table of labels the sorter works from, in two passes over one open
 * file. The first pass takes the buffer limit and counts the labels, so that a file without any is
 * refused before the folder table is opened or created. The second builds the labels one at a time
 * and looks up or registers each rule's folder as its line is met. The labels reach the shared
 * g_sorter only when the whole file has been accepted.
 */
#include "tools/quillan/sort_rules.h"

#include <charconv>
#include <cstring>

#include "tools/common/copy_trimmed.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"

namespace korvan::quillan {

SorterState g_sorter;

namespace {

using tools::print_message;

// Only the marker and the four letters after it are tested, so "*sorting" opens a label too, while
// a blank before the '*' makes the line an ordinary one.
bool is_label_line(const char* line) {
  return (line[0] == '*' || line[0] == '&') && begins_with_nocase(line + 1, "sort");
}

// The decimal number at the start of the value; a text that is no number
// reads as 0, a huge one as the largest, both then clamped.
int parse_buffer_limit(const char* value) {
  const char* end = value + std::strlen(value);
  long long n = 0;
  const auto [p, ec] = std::from_chars(value, end, n);
  // On overflow from_chars leaves n at 0, so without this test a huge number would end as the
  // minimum.
  if (ec == std::errc::result_out_of_range) return kBufferLimitMax;
  if (p == value) return kBufferLimitMin;
  if (n < kBufferLimitMin) return kBufferLimitMin;
  if (n > kBufferLimitMax) return kBufferLimitMax;
  return int(n);
}

// Returns 0 for an unknown letter and for the NUL of an empty value. No method has that value, so
// a 0 in a label can also mean that no Method line was read.
uint16_t method_of(char c) {
  switch (c) {
    case 'N':
    case 'n':
      return kMethodExact;
    case 'I':
    case 'i':
      return kMethodNoCase;
    case 'Z':
    case 'z':
      return kMethodWidthInsens;
    case 'R':
    case 'r':
      return kMethodRegex;
    default:
      return 0;
  }
}

// Serves one load: run() does not reset the label being built, so a new load takes a new object.
class RulesLoader {
 public:
  int run();

 private:
  void illegal(int line) { print_illegal_description(rules_path_, line); }
  bool handle_line(const char* line, int line_no);

  std::string rules_path_;
  std::string table_path_;
  // Stays open through the second pass, so a folder registered for one label is found for the
  // later ones.
  dos::File table_;
  LabelTable<SortLabel, check_sort_label> labels_;
};

// Takes one line of the second pass; false ends the load with the reason already printed.
bool RulesLoader::handle_line(const char* line, int line_no) {
  if (is_label_line(line)) {
    // A label is known to be complete only when the next one begins, so its missing item is
    // reported before the new line is judged.
    if (!labels_.finish(rules_path_)) return false;
    const bool starts = line[0] == '*';
    // finish() has just stored any earlier label, so an empty list means there is no rule for this
    // '&sort' to continue.
    if (!starts && labels_.stored.empty()) {
      illegal(line_no);
      return false;
    }
    labels_.start();
    labels_.current.starts_rule = starts ? 1 : 0;
    return true;
  }
  if (!labels_.in_label) return true;
  static constexpr const char* kKeys[] = {"Field", "Key", "Method", "Folder"};
  int key = -1;
  // Keys match as prefixes, so "Keyword=x" sets Key. None of the four begins another, so their
  // order does not matter.
  for (int k = 0; k < 4 && key < 0; ++k) {
    if (begins_with_nocase(line, kKeys[k])) key = k;
  }
  if (key < 0) return true;
  // Folder lines are not read in '&sort' labels, not even for their '='.
  if (key == 3 && !labels_.current.starts_rule) return true;
  const char* eq = std::strchr(line, '=');
  if (eq == nullptr) {
    illegal(line_no);
    return false;
  }
  const char* value = eq + 1;
  switch (key) {
    case 0:
      tools::copy_trimmed(labels_.current.field, value, kFieldMax);
      break;
    case 1:
      tools::copy_trimmed(labels_.current.key, value, kKeyMax);
      break;
    case 2: {
      char method[kMethodMax + 1];
      tools::copy_trimmed(method, value, kMethodMax);
      labels_.current.method = method_of(method[0]);
      if (labels_.current.method == 0) {
        print_message("Invalid method.", 1);
        illegal(line_no);
        return false;
      }
      break;
    }
    default:
      tools::copy_trimmed(labels_.current.title, value, kTitleMax);
      // A value of blanks alone comes out empty and must stop here, before a folder without a
      // title could be offered for creation.
      if (labels_.current.title[0] == '\0') {
        illegal(line_no);
        return false;
      }
      if (!find_or_register_folder(labels_.current.title, table_, table_path_,
                                   labels_.current.file_name))
        return false;
      break;
  }
  return true;
}

int RulesLoader::run() {
  rules_path_ = tools::g_tool_paths.home_dir + kRulesFileName;
  table_path_ = tools::g_tool_paths.folder_dir + tools::kFolderTableName;
  dos::File rules = dos::File::open_read(rules_path_, dos::Mode::kText);
  if (!rules.ok()) {
    tools::print_file_error(tools::kCantOpen, rules_path_);
    return 0;
  }
  char line[kRulesPieceSize + 1];
  int labels = 0;
  bool limit_seen = false;
  int buffer_limit = kBufferLimitDefault;
  for (int line_no = 1; rules.read_line(line, sizeof line) > 0; ++line_no) {
    if (is_rules_comment(line)) continue;
    if (begins_with_nocase(line, "BufferLimit")) {
      // Later limit lines are dropped before their '=' is looked for, so even a malformed one
      // passes.
      if (limit_seen) continue;
      limit_seen = true;
      const char* eq = std::strchr(line, '=');
      if (eq == nullptr) {
        illegal(line_no);
        return 0;
      }
      char value[kRulesPieceSize + 1];
      tools::copy_trimmed(value, eq + 1, int(kRulesPieceSize));
      buffer_limit = parse_buffer_limit(value);
    } else if (is_label_line(line)) {
      ++labels;
    }
  }
  if (labels == 0) {
    print_message("Sort information not found.", 1);
    return 0;
  }
  // The second pass reads the same open file from its start.
  if (!rules.seek(0)) {
    tools::print_file_error(tools::kCantOpen, rules_path_);
    return 0;
  }
  if (!open_folder_table(table_path_, &table_)) return 0;
  labels_.stored.reserve(size_t(labels));
  // Comments are skipped but still counted, so the number in a message is the piece's place in the
  // file.
  for (int line_no = 1; rules.read_line(line, sizeof line) > 0; ++line_no) {
    if (is_rules_comment(line)) continue;
    if (!handle_line(line, line_no)) return 0;
  }
  // No label line follows the last label, so it is checked and stored here.
  if (!labels_.finish(rules_path_)) return 0;
  g_sorter.labels = std::move(labels_.stored);
  g_sorter.buffer_limit = buffer_limit;
  g_sorter.value_capacity = buffer_limit + 1;
  return int(g_sorter.labels.size());
}

}  // namespace

// The order of the tests decides which item is named: a '*sort' label lacking both Field and
// Method is reported for Field.
int check_sort_label(const SortLabel& label, const char** missing) {
  if (label.field[0] == '\0') {
    *missing = "Field";
  } else if (label.key[0] == '\0') {
    *missing = "Key";
  } else if (label.starts_rule && label.title[0] == '\0') {
    *missing = "Folder";
  } else if (label.method == 0) {
    *missing = "Method";
  } else {
    return 1;
  }
  return 0;
}

int lookup_folder_file_name(SortLabel* label, dos::File& table) {
  return lookup_folder_title(label->title, table, label->file_name);
}

int load_sort_rules() {
  // Emptied first, so a refused file cannot leave the rules of an earlier load in force.
  g_sorter.labels.clear();
  RulesLoader loader;
  return loader.run();
}

}  // namespace korvan::quillan
