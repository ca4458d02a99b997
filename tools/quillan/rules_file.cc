/*
 * Keeps the table that maps folder titles to file names, and supplies the line tests and error
 * messages for a rules file. A title is searched by reading fixed-size records from the start;
 * when none matches, the user is asked and a new record is appended. find_or_register_folder
 * therefore needs both the open table, for reading, and its path, for the append.
 */
#include "tools/quillan/rules_file.h"

#include <strings.h>

#include <cstring>

#include "client/store/records.h"
#include "platform/dos/fs.h"
#include "tools/common/tool_console.h"
#include "tools/common/tool_paths.h"

namespace korvan::quillan {

using tools::print_message;

// Only the length of word is compared, so \"KEY=abc\" begins with \"key=\".
bool begins_with_nocase(const char* line, const char* word) {
  return strncasecmp(line, word, std::strlen(word)) == 0;
}

// An empty line counts as a comment whether it ends in LF, CRLF or nothing, but a line of spaces
// does not.
bool is_rules_comment(const char* line) {
  return line[0] == ';' || line[0] == '#' || line[0] == '\0' || line[0] == '\n' ||
         (line[0] == '\r' && line[1] == '\n');
}

void print_illegal_description(const std::string& rules_path, int line_no) {
  print_message(rules_path + ": Illegal description (line " + std::to_string(line_no) + ").", 1);
}

void print_missing_item(const std::string& rules_path, const char* item, size_t label_no) {
  print_message(rules_path + ": Item [" + item + "=] not found in sort label(" +
                    std::to_string(label_no) + ").",
                1);
}

bool open_folder_table(const std::string& table_path, dos::File* table) {
  if (!dos::name_exists(table_path)) {
    // A missing table is created empty, so a first run finds no titles instead of failing to open
    // it.
    dos::File created = dos::File::open_append(table_path, dos::Mode::kBinary, 0600);
    if (!created.ok() || !created.close()) {
      tools::print_file_error(tools::kCantOpen, table_path);
      return false;
    }
  }
  *table = dos::File::open_read(table_path, dos::Mode::kBinary);
  if (!table->ok()) {
    tools::print_file_error(tools::kCantOpen, table_path);
    return false;
  }
  return true;
}

int lookup_folder_title(const char* title, dos::File& table, char* file_name) {
  // The same handle can serve many lookups, so each one goes back to the first record.
  if (!table.seek(0)) return 0;
  uint8_t bytes[store::kFolderRecordSize];
  // A short read ends the scan, so a partial record at the end is never matched.
  while (table.read(bytes, sizeof bytes) == sizeof bytes) {
    // Decoding ends every field with a NUL, so a damaged record is never
    // read past its end.
    const store::FolderRecord record = store::decode_folder_record(bytes);
    // Case matters here, unlike in begins_with_nocase. If a title occurs twice, the earlier record
    // is used.
    if (std::strcmp(record.title, title) == 0) {
      std::memcpy(file_name, record.name, store::kFolderNameSize);
      file_name[store::kFolderNameSize - 1] = '\0';
      return 1;
    }
  }
  return 0;
}

namespace {

bool register_folder(const char* title, dos::File& table, const std::string& table_path,
                     char* file_name) {
  print_message(std::string("Folder \"") + title + "\" is not registered.", 1);
  print_message(" Create ? (y/n) ", 0);
  if (tools::ask_choice_key("yYnN") != 'y') {
    print_message("", 1);
    print_message("Operation stop.", 1);
    return false;
  }
  std::string name;
  if (!tools::next_free_folder_file_name(&name, table)) {
    print_message("Can't allocate sorting resource.", 1);
    return false;
  }
  store::FolderRecord record;
  std::memcpy(record.name, name.c_str(), name.size());
  std::memcpy(record.title, title, std::strlen(title));
  uint8_t bytes[store::kFolderRecordSize];
  store::encode_folder_record(record, bytes);
  // The append goes through the path because open_folder_table opens the table for reading;
  // file_name is filled only once the record is written.
  if (!dos::append_record(table_path, bytes, sizeof bytes)) {
    tools::print_file_error(tools::kCantAppend, table_path);
    return false;
  }
  // The extra byte is the terminating NUL.
  std::memcpy(file_name, name.c_str(), name.size() + 1);
  return true;
}

}  // namespace

bool find_or_register_folder(const char* title, dos::File& table, const std::string& table_path,
                             char* file_name) {
  if (!lookup_folder_title(title, table, file_name))
    return register_folder(title, table, table_path, file_name);
  // A name that comes from the table is checked before it is used as a file name: a record with
  // \"../x\" is refused here.
  if (!store::is_folder_file_name(store::folder_file_name(file_name))) {
    tools::print_file_error(tools::kCantOpen, table_path);
    return false;
  }
  return true;
}

}  // namespace korvan::quillan
