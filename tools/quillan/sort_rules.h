// The rules of the rule sorter: the labels of rc/quillan.rc, read into a
// table in file order, and the state one run keeps beside them.
//
// A rule is a '*sort' label and the '&sort' labels after it; a mail goes to
// the folder of the first rule whose labels all match it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/file.h"
#include "tools/quillan/rules_file.h"

namespace korvan::quillan {

inline constexpr int kKeyMax = 80;
inline constexpr int kFileNameMax = 8;
inline constexpr int kTitleMax = 40;
inline constexpr int kFieldMax = 20;
inline constexpr int kMethodMax = 10;

inline constexpr int kBufferLimitDefault = 2000;
inline constexpr int kBufferLimitMin = 500;
inline constexpr int kBufferLimitMax = 4000;

inline constexpr uint16_t kMethodExact = 1;        // N
inline constexpr uint16_t kMethodNoCase = 2;       // I
inline constexpr uint16_t kMethodWidthInsens = 4;  // Z
inline constexpr uint16_t kMethodRegex = 8;        // R

inline constexpr char kRulesFileName[] = "rc/quillan.rc";

struct SortLabel {
  char key[kKeyMax + 1] = {};
  char file_name[kFileNameMax + 1] = {};  // empty in '&sort' labels
  char title[kTitleMax + 1] = {};
  char field[kFieldMax + 1] = {};  // a field name, "#HEADER", "#BODY" or "#ALL"
  uint16_t method = 0;
  uint16_t starts_rule = 0;  // 1: opened by '*sort'
  uint16_t matched = 0;
};

// The state of one run.
struct SorterState {
  std::vector<SortLabel> labels;
  // One slot per inbox mail, in index order: the file name of its target
  // folder, empty when it stays in the inbox.
  std::vector<std::string> mail_targets;
  int buffer_limit = kBufferLimitDefault;
  int value_capacity = kBufferLimitDefault + 1;
};
extern SorterState g_sorter;

// Reads the rules file into g_sorter.labels, registering missing folders
// after asking. Returns the number of labels (at least 1), or 0 after
// printing why not (the rules file or mbox.tbl cannot be opened, no label,
// an illegal line, a label without an item, "Operation stop.").
int load_sort_rules();
// 1 when the label is complete; else prints nothing and returns 0 with
// *missing set to the first missing item ("Field", "Key", "Folder" in a
// '*sort' label, "Method").
int check_sort_label(const SortLabel& label, const char** missing);
// Reads the open folder table from its start; on the first record whose
// title equals the label's title (case included) copies its file name into
// the label and returns 1. 0 when no record has that title.
int lookup_folder_file_name(SortLabel* label, dos::File& table);

}  // namespace korvan::quillan
