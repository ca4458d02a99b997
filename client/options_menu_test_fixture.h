// The home of the options-menu tests: the menu home with a script that logs
// its arguments, and folders written from message texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/message_ids.h"
#include "client/store/records.h"
#include "client/test_support/menu_home.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fs.h"

namespace korvan::testing {

class OptionsHome : public MenuHome {
 protected:
  static inline const std::string kEsc = "\x1b";

  static size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  void SetUp() override {
    open_home({{msg::kFolderListPage, "[%s] %d/%d"},
               {msg::kChooseFolderPage, "choose %d/%d"},
               {msg::kChooseFolderToSearchPage, "search in %d/%d"},
               {msg::kSelectionHeading, "[%s %s]"},
               {msg::kSearching, "searching %s"},
               {msg::kSearchHits, "found <%s> in %d"},
               {msg::kSearchHitAt, "hit at %d"},
               {msg::kCannotRun, "cannot run <%s>"}});
    // Every argument the test programs get, one run per line.
    script("logargs", "echo \"$*\" >> \"$LOG\"\n");
  }

  std::string log() const { return home_.read("log"); }
  // Runs `menu` on the typed keys; every key must be taken.
  std::string run(void (*menu)(), const std::string& keys) {
    home_.console.take_output();
    home_.console.type(keys);
    menu();
    EXPECT_FALSE(home_.console.key_waiting()) << "keys left over";
    return home_.console.take_output();
  }

  // A folder of the given message texts (header lines, empty line, body).
  void write_folder(const std::string& name, const std::vector<std::string>& texts) {
    FolderBuilder folder;
    for (const std::string& text : texts) {
      folder.add(kSeparator + text, index_record('*', " 5 Jan 08:03", "sender", "subject"));
    }
    put_folder(name, folder);
  }
  // mbox.tbl naming the folders, each with the count its index holds.
  void write_table(const std::vector<std::pair<std::string, std::string>>& folders) {
    std::vector<store::FolderRecord> records;
    records.reserve(folders.size());
    for (const auto& [name, title] : folders) {
      records.push_back(
          folder_record(name, title,
                        uint16_t(dos::file_size64(home_.dir() + "/mailbox/" + name + ".idx") /
                                 store::kIndexRecordSize)));
    }
    home_.write("mailbox/mbox.tbl", table_bytes(records));
  }
};

}  // namespace korvan::testing
