// What the two sorters' rules files (rc/quillan.rc, rc/brindle.rc) share:
// the pieces they are read in, the comment and key tests, the
// illegal-description line, and the folder table that a Folder= line is
// looked up in and, after asking, registered in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/dos/file.h"

namespace korvan::quillan {

// Pieces of a rules file: a longer line is read as several lines, each
// counted for the line numbers (so a piece that happens to begin with a key
// name is taken as that key).
inline constexpr size_t kRulesPieceSize = 127;

// True when `line` begins with `word` in any letter case.
bool begins_with_nocase(const char* line, const char* word);
// A comment: first byte ';' or '#', or an empty line.
bool is_rules_comment(const char* line);
// "<path>: Illegal description (line <n>)." and CR LF.
void print_illegal_description(const std::string& rules_path, int line_no);
// "<path>: Item [<item>=] not found in sort label(<n>)." and CR LF.
void print_missing_item(const std::string& rules_path, const char* item, size_t label_no);

// The labels a loader has read and the one it is building, for either
// rules file; `Check` is the label's completeness test, which names the
// first missing item.
template <typename Label, int (*Check)(const Label&, const char**)>
struct LabelTable {
  // Completes the label being built, if any: stores it, or prints the
  // missing-item line (the label's number counts from 1) and returns false.
  bool finish(const std::string& rules_path) {
    if (!in_label) return true;
    const char* missing = nullptr;
    if (!Check(current, &missing)) {
      print_missing_item(rules_path, missing, stored.size() + 1);
      return false;
    }
    stored.push_back(current);
    return true;
  }
  // Starts a new, empty label.
  void start() {
    current = Label{};
    in_label = true;
  }

  bool in_label = false;
  Label current;
  std::vector<Label> stored;
};

// Opens the folder table for reading, creating it empty when missing so
// that a registration can append to it. False after the file-error line.
bool open_folder_table(const std::string& table_path, dos::File* table);

// Reads the open table from its start; on the first record whose title
// equals `title` (case included) copies its file name (at most 8 bytes and
// a NUL) into `file_name` and returns 1. 0 when no record has that title.
int lookup_folder_title(const char* title, dos::File& table, char* file_name);

// Gives `file_name` the folder of `title`: the first record with that title,
// or, when none has it, a new record after "Folder "..." is not registered."
// and " Create ? (y/n) " are answered y (count 0, the first free file name,
// appended at once). False after its message: the answer n ("Operation
// stop."), a full table, a failed append, or a record naming something else
// than a folder file (a damaged table would lead mail to other files).
bool find_or_register_folder(const char* title, dos::File& table, const std::string& table_path,
                             char* file_name);

}  // namespace korvan::quillan
