/*
 * Plans the sorting of mails into folders in one pass over the inbox, which gathers each header
 * field, folds included, and then the body into a single value buffer. A completed value is
 * offered to the labels in g_sorter, which set their matched flags; when the mail ends, the first
 * rule with all its labels matched names the target. The flags last for one mail and are cleared
 * before the next. Byte totals gathered on the way decide which drive can hold the work files. The
 * labels, the target slots and the tool paths must be filled in before the scan starts.
 */
#include "tools/quillan/rule_matching.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/code_conversion.h"
#include "client/store/folder_reader.h"
#include "platform/dos/path.h"
#include "tools/common/copy_trimmed.h"
#include "tools/common/drives.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"
#include "tools/quillan/regex_search.h"

namespace korvan::quillan {
namespace {

bool is_lead(uint8_t c) { return dos::is_sjis_lead(c); }

// The width of the character at p: 2 for a lead byte with a byte after it.
size_t char_width(const uint8_t* p) { return (is_lead(p[0]) && p[1] != 0) ? 2 : 1; }

uint8_t fold_ascii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c - 'A' + 'a') : c; }

// Full-width capitals A-Z compare as their small letters.
uint16_t lower_full_width(uint16_t code) {
  return (code >= 0x8260 && code <= 0x8279) ? uint16_t(code + 0x21) : code;
}

// The full-width Shift_JIS form of each printable ASCII byte 0x20-0x7E.
constexpr std::array<uint16_t, 95> kFullWidthAscii = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166,  // blank ! " # $ % & '
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,  // ( ) * + , - . /
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,  // 0-7
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,  // 8 9 : ; < = > ?
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,  // @ A-G
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,  // H-O
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,  // P-W
    0x8277, 0x8278, 0x8279, 0x816D, 0x818F, 0x816E, 0x814F, 0x8151,  // X Y Z [ yen ] ^ _
    0x8165, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,  // ` a-g
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,  // h-o
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,  // p-w
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8150,          // x y z { | } overline
};

uint16_t code_at(const uint8_t* p) {
  if (char_width(p) == 2) return lower_full_width(uint16_t(p[0] << 8 | p[1]));
  return width_insensitive_code(p[0]);
}

bool equal_nocase_at(const uint8_t* t, const uint8_t* k) {
  while (*k != 0) {
    const size_t kw = char_width(k);
    if (kw == 2) {
      // A matching lead byte is not zero, so t[1] can at worst be the NUL, which differs from
      // k[1]; the comparison stops there and does not read on.
      if (t[0] != k[0] || t[1] != k[1]) return false;
    } else if (*t == 0 || char_width(t) == 2 || fold_ascii(*t) != fold_ascii(*k)) {
      return false;
    }
    t += kw;
    k += kw;
  }
  return true;
}

// Calls `at` at every character start of the text until it returns true.
template <typename At>
int any_character_start(const char* text, At at) {
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; p += char_width(p)) {
    if (at(p)) return 1;
  }
  return 0;
}

bool names_equal(const char* a, const char* b) {
  // The first letters settle most comparisons of a label with a field.
  return fold_ascii(uint8_t(a[0])) == fold_ascii(uint8_t(b[0])) && strcasecmp(a, b) == 0;
}

// The trimmed copy of `line` up to its first ':' as a field name.
void take_field_name(char* name, const char* line, const char* colon) {
  const std::string before(line, size_t(colon - line));
  tools::copy_trimmed(name, before.c_str(), kFieldMax);
}

size_t bytes_in_file(const store::FolderReader& reader) {
  // A line end is CR LF on disk.
  return reader.length() + (reader.ends_line() ? 1 : 0);
}

bool is_empty_line(const store::FolderReader& reader) {
  return reader.length() == 1 && reader.piece()[0] == '\n';
}

}  // namespace

uint16_t width_insensitive_code(uint8_t c) {
  // 'A' and 'a' meet here: 0x41 picks entry 33, 0x8260, which is lowered to 0x8281, the value 'a'
  // finds at entry 65.
  if (c >= 0x20 && c <= 0x7E) return lower_full_width(kFullWidthAscii[c - 0x20]);
  // A half-width voiced mark stays a character of its own: 0xB6 0xDE gives 0x834A 0x814A and so
  // never equals the single character 0x834B.
  if (is_halfwidth_kana(c)) return kHalfwidthKanaTable[c - 0xA1];
  return c;
}

// Tests only the start of the text; an empty key gives 1, so callers that search must turn it away
// themselves.
int compare_width_insensitive(const char* text, const char* key) {
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  const auto* k = reinterpret_cast<const uint8_t*>(key);
  while (*k != 0) {
    // The end of the text equals no key character.
    if (*t == 0 || code_at(t) != code_at(k)) return 0;
    t += char_width(t);
    k += char_width(k);
  }
  return 1;
}

int contains_text_exact(const char* text, const SortLabel& label) {
  return contains_text_exact(text, label.key);
}

int contains_text_exact(const char* text, const char* key) {
  const size_t n = std::strlen(key);
  if (n == 0) return 0;
  const size_t length = std::strlen(text);
  const char* end = text + length;
  // A byte search finds the candidates; the character walk, which only
  // moves forward, tells whether one begins a character.
  const auto* walk = reinterpret_cast<const uint8_t*>(text);
  // Take the bytes 0x83 0x41 0x41 and the key "A". The first hit is offset 1, but the walk steps
  // from 0 to 2, so that hit is a trail byte. The search resumes at offset 2, finds the key there,
  // and the walk stands on it.
  for (const char* from = text; from < end;) {
    const void* hit = memmem(from, size_t(end - from), key, n);
    if (hit == nullptr) return 0;
    const auto* at = static_cast<const uint8_t*>(hit);
    while (walk < at) walk += char_width(walk);
    if (walk == at) return 1;
    // Resumes one byte on, not a key length on, since a rejected hit may overlap one that does
    // begin a character.
    from = static_cast<const char*>(hit) + 1;
  }
  return 0;
}

int contains_text_nocase(const char* text, const SortLabel& label) {
  const auto* key = reinterpret_cast<const uint8_t*>(label.key);
  if (*key == 0) return 0;
  return any_character_start(text, [&](const uint8_t* p) { return equal_nocase_at(p, key); });
}

int contains_text_width_insensitive(const char* text, const SortLabel& label) {
  if (label.key[0] == '\0') return 0;
  return any_character_start(text, [&](const uint8_t* p) {
    return compare_width_insensitive(reinterpret_cast<const char*>(p), label.key) == 1;
  });
}

int find_regex(const char* text, const SortLabel& label) {
  // Each key is compiled once per run, not once for every field it sees;
  // the result of a search does not depend on it.
  static std::unordered_map<std::string, RegexProgram> compiled;
  // The lookup comes first because the argument of emplace is evaluated even when the key is
  // present, which would compile again on each call.
  auto it = compiled.find(label.key);
  if (it == compiled.end()) it = compiled.emplace(label.key, compile_regex(label.key)).first;
  RegexResult result{};
  return regex_search(&result, text, it->second) == 1 ? 1 : 0;
}

void append_trimmed(char* value, const char* line, int room) {
  if (room < 1) return;
  const size_t len = std::strlen(value);
  // Writing starts on the old NUL, so the pieces join with nothing between them; the buffer must
  // hold the present text, room more bytes and a NUL.
  tools::copy_trimmed(value + len, line, room);
}

void match_field_against_labels(const char* value, const char* name) {
  if (value[0] == '\0' || name[0] == '\0') return;
  const bool body = names_equal(name, "#BODY");
  for (SortLabel& label : g_sorter.labels) {
    // One hit in any field it sees is enough for the rest of the mail, so a later field of the
    // same name that fails cannot undo it.
    if (label.matched) continue;
    const bool sees = names_equal(label.field, name) ||
                      (!body && names_equal(label.field, "#HEADER")) ||
                      names_equal(label.field, "#ALL");
    if (!sees) continue;
    int found = 0;
    switch (label.method) {
      case kMethodExact:
        found = contains_text_exact(value, label);
        break;
      case kMethodNoCase:
        found = contains_text_nocase(value, label);
        break;
      case kMethodWidthInsens:
        found = contains_text_width_insensitive(value, label);
        break;
      case kMethodRegex:
        found = find_regex(value, label);
        break;
      // An unknown method leaves the label unmatched, which keeps its whole rule from applying.
      default:
        break;
    }
    if (found) label.matched = 1;
  }
}

int choose_target_folder(int mail_no) {
  const std::vector<SortLabel>& labels = g_sorter.labels;
  // A rule is the run of labels from one with starts_rule up to the next such label, and the list
  // order is the priority.
  for (size_t i = 0; i < labels.size();) {
    size_t end = i + 1;
    while (end < labels.size() && !labels[end].starts_rule) ++end;
    // Labels standing before the first starts_rule belong to no rule; beginning with false passes
    // over them.
    bool all = labels[i].starts_rule != 0;
    for (size_t k = i; k < end && all; ++k) all = labels[k].matched != 0;
    if (all) {
      g_sorter.mail_targets[size_t(mail_no - 1)] = labels[i].file_name;
      return 1;
    }
    i = end;
  }
  return 0;
}

// 64-bit sums: a large disk or inbox never wraps the comparison.
uint64_t folder_space_needed(const PlanTotals& totals, uint64_t cluster) {
  return totals.moved_bytes +
         2 * (38 * uint64_t(totals.moving) + uint64_t(totals.targets) * cluster);
}

uint64_t inbox_space_needed(const PlanTotals& totals, uint64_t cluster) {
  return totals.kept_bytes + 76 * uint64_t(totals.mails - totals.moving) + 2 * cluster;
}

int plan_disk_space(const PlanTotals& totals) {
  const tools::ToolPaths& paths = tools::g_tool_paths;
  const std::string table = paths.folder_dir + tools::kFolderTableName;
  const std::string inbox = paths.home_dir + tools::kInboxName;
  const uint64_t need_folders = folder_space_needed(totals, tools::cluster_bytes(table));
  const uint64_t need_inbox = inbox_space_needed(totals, tools::cluster_bytes(inbox));
  return choose_work_dir(need_folders, need_inbox, totals.moving);
}

int choose_work_dir(uint64_t need_folders, uint64_t need_inbox, int moving) {
  const tools::ToolPaths& paths = tools::g_tool_paths;
  const std::string table = paths.folder_dir + tools::kFolderTableName;
  const std::string inbox = paths.home_dir + tools::kInboxName;
  // The folder drive is asked first; either may print that it is invalid.
  const uint64_t f_free = tools::free_bytes_on_drive(table);
  const uint64_t i_free = tools::free_bytes_on_drive(inbox);
  if (need_folders > f_free) return kScanNoFolderSpace;
  const std::string home_mailbox = paths.home_dir + tools::kMailboxDirName;
  // On one drive both needs draw on the same free space, so they are tested as a sum.
  if (tools::same_drive(paths.folder_dir, paths.home_dir)) {
    if (need_folders + need_inbox > i_free) return kScanNoInboxSpace;
    tools::g_tool_paths.work_dir = home_mailbox;
    return moving;
  }
  if (need_inbox <= i_free) {
    tools::g_tool_paths.work_dir = home_mailbox;
    return moving;
  }
  // With needs of 100 and 50, 200 free on the folder drive and 30 on the home drive, the inbox
  // does not fit at home; 150 fits on the folder drive, so the work goes there.
  if (need_folders + need_inbox <= f_free) {
    tools::g_tool_paths.work_dir = paths.folder_dir;
    return moving;
  }
  return kScanNoInboxSpace;
}

int scan_inbox_and_plan() {
  const std::string path = tools::g_tool_paths.home_dir + tools::kInboxName;
  store::FolderReader reader;
  if (reader.open(path) != dos::Status::kOk) {
    tools::print_file_error(tools::kCantOpen, path);
    return kScanCantOpen;
  }
  while (reader.next() && !reader.is_separator()) {
  }
  tools::print_message("Scanning inbox data ...", 1);

  const int capacity = g_sorter.value_capacity;
  // One byte more than the first line of a field may fill, and its NUL.
  std::vector<char> value_buffer(size_t(capacity) + 2, '\0');
  char* value = value_buffer.data();
  char name[kFieldMax + 1] = {};
  // With a capacity of 501, appending stops at 500 bytes. A first line may have filled all 501,
  // which gives a room of -1, and append_trimmed then adds nothing.
  const auto room = [&] { return capacity - int(std::strlen(value)) - 1; };
  const auto offer = [&] {
    match_field_against_labels(value, name);
    value[0] = '\0';
  };

  PlanTotals totals;
  totals.mails = int(g_sorter.mail_targets.size());
  std::set<std::string> target_names;
  // A read error or text hidden behind a 0x1A makes the data unusable.
  const auto damaged = [&] {
    return reader.read_failed() || (reader.stopped_at_ctrl_z() && reader.text_after_ctrl_z());
  };
  for (int mail = 1; mail <= totals.mails; ++mail) {
    tools::show_progress(mail);
    for (SortLabel& label : g_sorter.labels) label.matched = 0;
    value[0] = '\0';
    name[0] = '\0';
    uint64_t size = 0;
    bool at_separator = false;
    bool header_ended = false;
    // Failing here also covers an index that lists more mails than the data file holds.
    if (!reader.next()) return kScanMismatch;
    for (;;) {
      if (reader.is_separator()) {
        // A mail without a header end still ends where the next begins,
        // exactly as the distribution copies it.
        offer();
        at_separator = true;
        break;
      }
      const char* line = reader.piece();
      if (is_empty_line(reader)) {
        offer();
        header_ended = true;
        break;
      }
      size += bytes_in_file(reader);
      const char* colon = std::strchr(line, ':');
      // A line without a colon counts as a continuation too, even when it does not start with a
      // blank.
      if (line[0] != ' ' && line[0] != '\t' && colon != nullptr) {
        offer();
        take_field_name(name, line, colon);
        tools::copy_trimmed(value, colon + 1, capacity);
      } else {
        append_trimmed(value, line, room());
      }
      if (!reader.next()) return kScanMismatch;
    }
    if (header_ended) {
      while (reader.next()) {
        if (reader.is_separator()) {
          at_separator = true;
          break;
        }
        // The size counts the whole body, while the value stops growing once the buffer limit is
        // reached.
        size += bytes_in_file(reader);
        append_trimmed(value, reader.piece(), room());
      }
      std::strcpy(name, "#BODY");
      offer();
    }
    // The body loop ends the same way on a read error as at the end of the file, so the two are
    // told apart here.
    if (damaged()) return kScanMismatch;
    // A separator after the last indexed mail means the data file holds a mail the index lacks.
    if (mail == totals.mails && at_separator) return kScanMismatch;
    if (choose_target_folder(mail)) {
      ++totals.moving;
      totals.moved_bytes += size + 60;
      std::string target = g_sorter.mail_targets[size_t(mail - 1)];
      // Target names that differ only in the case of ASCII letters count as one folder; the slot
      // keeps its own spelling.
      for (char& c : target) c = char(fold_ascii(uint8_t(c)));
      target_names.insert(target);
    } else {
      totals.kept_bytes += size + 60;
    }
  }
  // With no mails in the index the loop never runs, so damage met before the first separator is
  // caught only here.
  if (damaged()) return kScanMismatch;
  if (totals.moving == 0) return kScanNothingToSort;
  totals.targets = int(target_names.size());
  return plan_disk_space(totals);
}

}  // namespace korvan::quillan
