// The home of the reading-menu tests: a message table, settings, a viewer
// and a print command that log what they get, and folders written from
// message descriptions.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "client/file_routines.h"
#include "client/folder_ops.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_list.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/fault.h"

namespace korvan::testing {

class ReadingHome : public ::testing::Test {
 protected:
  static inline const std::string kSeparator = "$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\r\n";

  struct Msg {
    Msg(std::string f, char s = '*') : from(std::move(f)), status(s) {}
    std::string from;  // the From: value
    char status;
    std::string extra_header;  // more header lines, CR LF each
    std::string body;          // empty gives "body <n>"
  };

  static std::string message_text(const Msg& m, int n) {
    return kSeparator + "Received: from relay" + std::to_string(n) + "\r\n\tby mx.example.jp\r\n" +
           "From: " + m.from + "\r\nSubject: subject " + std::to_string(n) + "\r\n" +
           m.extra_header + "\r\n" +
           (m.body.empty() ? "body " + std::to_string(n) + "\r\n" : m.body);
  }

  template <size_t N>
  static void set_field(char (&field)[N], const std::string& text) {
    ASSERT_LT(text.size(), N);
    std::fill(field, field + N, '\0');
    text.copy(field, text.size());
  }

  void SetUp() override {
    home_.write("rc/string.rc",
                testing::ascii_string_rc({{msg::kSelectionHeading, "[%s %s]"},
                                          {msg::kAppendToExistingQuestion, "exists %s "},
                                          {msg::kCannotRun, "cannot run <%s>"},
                                          {msg::kNameToAddPrompt, "name: "},
                                          {msg::kFolderListPage, "[%s] %d/%d"},
                                          {msg::kFirstHiddenHeader, "Received:"}}));
    ASSERT_EQ(load_message_table(), 1);
    reset_message_list_state();
    g_settings.option_word1 = 1u << kHoldKeyMode;
    g_settings.option_word2 = 0;
    g_settings.screen_lines = 24;
    tmp_ = home_.dir() + "/tmp/";
    std::filesystem::create_directories(tmp_);
    g_paths.temp = tmp_;

    bin_ = home_.dir() + "/bin";
    // The viewer logs the mode of its file, the file and a snapshot of the
    // inbox index as it stood while it ran.
    script("view",
           "{ stat -c '<%a>' \"$1\"; cat \"$1\"; echo '<end>'; } >> \"$LOG\"\n"
           "cat \"$INDEX\" >> \"$LOG.idx\" 2>/dev/null\n");
    // The print command logs its words, then the print file it was given.
    script("lpr",
           "for a; do printf '%s\\n' \"$a\"; case $a in *print.*) file=$a;; esac; done > \"$LOG\"\n"
           "cat \"$file\" >> \"$LOG\"\n");
    const char* path = getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    setenv("LOG", (home_.dir() + "/log").c_str(), 1);
    setenv("INDEX", (home_.dir() + "/mailbox/inbox.idx").c_str(), 1);
    set_field(g_settings.viewer_command, "view");
    set_field(g_settings.print_command, "lpr");
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("LOG");
    unsetenv("INDEX");
    g_voice_mode = 0;
    dos::fault::disarm();
    reset_message_list_state();
  }

  void script(const std::string& name, const std::string& body) {
    home_.write("bin/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(bin_ + "/" + name, std::filesystem::perms(0755));
  }
  void write_folder(const std::string& name, const std::vector<Msg>& msgs) {
    std::string data, index;
    for (size_t i = 0; i < msgs.size(); ++i) {
      const std::string text = message_text(msgs[i], int(i + 1));
      data += text;
      store::MessageIndexRecord r;
      r.status = uint8_t(msgs[i].status);
      set_field(r.date, " 5 Jan 08:03");
      set_field(r.name, "sender" + std::to_string(i + 1));
      set_field(r.subject, "subject " + std::to_string(i + 1));
      r.size = uint32_t(text.size());
      uint8_t b[store::kIndexRecordSize];
      store::encode_index_record(r, b);
      index.append(reinterpret_cast<char*>(b), sizeof b);
    }
    home_.write("mailbox/" + name, data);
    home_.write("mailbox/" + name + ".idx", index);
  }
  std::vector<Msg> plain(int n, char status = '*') {
    std::vector<Msg> v;
    for (int i = 1; i <= n; ++i) {
      v.push_back(
          {"Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.jp>", status});
    }
    return v;
  }
  std::string statuses(const std::string& folder) {
    std::string index = home_.read("mailbox/" + folder + ".idx"), s;
    for (size_t at = 0; at + store::kIndexRecordSize <= index.size();
         at += store::kIndexRecordSize) {
      s += index[at];
    }
    return s;
  }
  // What extract_messages writes for messages first..last: the oracle.
  std::string extracted(const std::string& folder, int first, int last, int hide) {
    const std::string path = home_.dir() + "/oracle";
    std::filesystem::remove(path);
    EXPECT_EQ(extract_messages(folder.c_str(), first, last, path, hide), 1);
    std::string text = home_.read("oracle");
    std::filesystem::remove(path);
    return text;
  }
  std::string log() {
    std::string text = home_.read("log");
    std::filesystem::remove(home_.dir() + "/log");
    return text;
  }
  bool tmp_is_empty() { return std::filesystem::is_empty(tmp_); }

  testing::TempHome home_;
  std::string tmp_, bin_, saved_path_;
};

}  // namespace korvan::testing
