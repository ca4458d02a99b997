// The home of the reading-menu tests: the menu home with a viewer and a
// print command that log what they get, and folders written from message
// descriptions.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "client/file_routines.h"
#include "client/folder_ops.h"
#include "client/message_ids.h"
#include "client/message_list.h"
#include "client/settings.h"
#include "client/test_support/menu_home.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fault.h"

namespace korvan::testing {

class ReadingHome : public MenuHome {
 protected:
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

  void SetUp() override {
    open_home({{msg::kSelectionHeading, "[%s %s]"},
               {msg::kAppendToExistingQuestion, "exists %s "},
               {msg::kCannotRun, "cannot run <%s>"},
               {msg::kNameToAddPrompt, "name: "},
               {msg::kFolderListPage, "[%s] %d/%d"},
               {msg::kFirstHiddenHeader, "Received:"}});
    reset_message_list_state();
    // The viewer logs the mode of its file, the file and a snapshot of the
    // inbox index as it stood while it ran.
    script("view",
           "{ stat -c '<%a>' \"$1\"; cat \"$1\"; echo '<end>'; } >> \"$LOG\"\n"
           "cat \"$INDEX\" >> \"$LOG.idx\" 2>/dev/null\n");
    // The print command logs its words, then the print file it was given.
    script("lpr",
           "for a; do printf '%s\\n' \"$a\"; case $a in *print.*) file=$a;; esac; done > \"$LOG\"\n"
           "cat \"$file\" >> \"$LOG\"\n");
    setenv("INDEX", (home_.dir() + "/mailbox/inbox.idx").c_str(), 1);
    set_field(g_settings.viewer_command, "view");
    set_field(g_settings.print_command, "lpr");
  }
  void TearDown() override {
    MenuHome::TearDown();
    unsetenv("INDEX");
    dos::fault::disarm();
    reset_message_list_state();
  }

  void write_folder(const std::string& name, const std::vector<Msg>& msgs) {
    FolderBuilder folder;
    for (size_t i = 0; i < msgs.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      folder.add(
          message_text(msgs[i], int(i + 1)),
          index_record(uint8_t(msgs[i].status), " 5 Jan 08:03", "sender" + n, "subject " + n));
    }
    put_folder(name, folder);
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
    return status_letters(home_.read("mailbox/" + folder + ".idx"));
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
};

}  // namespace korvan::testing
