// The home of the options-menu tests: a message table, settings, a
// temporary directory, scripts on PATH that log their arguments, and
// folders written from message texts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "client/console_io.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/fs.h"

namespace korvan::testing {

class OptionsHome : public ::testing::Test {
 protected:
  static inline const std::string kSeparator = "$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\r\n";
  static inline const std::string kEsc = "\x1b";

  template <size_t N>
  static void set_field(char (&field)[N], const std::string& text) {
    ASSERT_LT(text.size(), N);
    std::fill(field, field + N, '\0');
    text.copy(field, text.size());
  }

  static size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  void SetUp() override {
    home_.write("rc/string.rc",
                testing::ascii_string_rc({{msg::kFolderListPage, "[%s] %d/%d"},
                                          {msg::kChooseFolderPage, "choose %d/%d"},
                                          {msg::kChooseFolderToSearchPage, "search in %d/%d"},
                                          {msg::kSelectionHeading, "[%s %s]"},
                                          {msg::kSearching, "searching %s"},
                                          {msg::kSearchHits, "found <%s> in %d"},
                                          {msg::kSearchHitAt, "hit at %d"},
                                          {msg::kCannotRun, "cannot run <%s>"}}));
    ASSERT_EQ(load_message_table(), 1);
    g_settings.option_word1 = 1u << kHoldKeyMode;
    g_settings.option_word2 = 0;
    g_settings.screen_lines = 24;
    tmp_ = home_.dir() + "/tmp/";
    std::filesystem::create_directories(tmp_);
    g_paths.temp = tmp_;
    bin_ = home_.dir() + "/bin";
    const char* path = getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    setenv("LOG", log_path().c_str(), 1);
    // Every argument the test programs get, one run per line.
    script("logargs", "echo \"$*\" >> \"$LOG\"\n");
    select_console_output('D');
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("LOG");
    g_voice_mode = 0;
    g_no_network_mode = 0;
    select_console_output('D');
  }

  std::string log_path() const { return home_.dir() + "/log"; }
  std::string log() const { return home_.read("log"); }
  void script(const std::string& name, const std::string& body) {
    home_.write("bin/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(bin_ + "/" + name, std::filesystem::perms(0755));
  }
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
    std::string data, index;
    for (const std::string& text : texts) {
      data += kSeparator + text;
      store::MessageIndexRecord r;
      r.status = '*';
      set_field(r.date, " 5 Jan 08:03");
      set_field(r.name, "sender");
      set_field(r.subject, "subject");
      r.size = uint32_t(kSeparator.size() + text.size());
      uint8_t b[store::kIndexRecordSize];
      store::encode_index_record(r, b);
      index.append(reinterpret_cast<char*>(b), sizeof b);
    }
    home_.write("mailbox/" + name, data);
    home_.write("mailbox/" + name + ".idx", index);
  }
  void write_table(const std::vector<std::pair<std::string, std::string>>& folders) {
    std::string table;
    for (const auto& [name, title] : folders) {
      store::FolderRecord r;
      r.count = uint16_t(dos::file_size64(home_.dir() + "/mailbox/" + name + ".idx") /
                         store::kIndexRecordSize);
      set_field(r.name, name);
      set_field(r.title, title);
      uint8_t b[store::kFolderRecordSize];
      store::encode_folder_record(r, b);
      table.append(reinterpret_cast<char*>(b), sizeof b);
    }
    home_.write("mailbox/mbox.tbl", table);
  }

  testing::TempHome home_;
  std::string tmp_, bin_, saved_path_;
};

}  // namespace korvan::testing
