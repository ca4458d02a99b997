// The home of the posting and outbox-menu tests: a message table, settings
// with a fixed clock, scripts on PATH, the real outbox hooks, and readers of
// what the outbox holds.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/compose.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/outbox_menu.h"
#include "client/posting.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/env.h"
#include "platform/dos/fault.h"
#include "platform/dos/fs.h"

namespace korvan::testing {

class PostingHome : public ::testing::Test {
 protected:
  using MessageIndexRecord = store::MessageIndexRecord;

  static inline const std::string kMarker = "--text follows--";

  static int post_hook(const std::string& path, int signature) {
    return post_draft_to_outbox(path.c_str(), signature);
  }

  static std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }

  // Lines of a data file that a reader takes for separators.
  static int separator_count(const std::string& data) {
    int n = 0;
    size_t at = 0;
    while (at < data.size()) {
      if (data.compare(at, 12, "$$$Korvan$$$") == 0) ++n;
      const size_t end = data.find('\n', at);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return n;
  }

  void SetUp() override {
    home_.write("rc/string.rc",
                testing::ascii_string_rc({{msg::kSelectionHeading, "%s %s"},
                                          {msg::kMarkerLineMissing, "no %s line"},
                                          {msg::kAddressNotWritten, "no address %s"},
                                          {msg::kCannotRun, "cannot run %s"}}));
    ASSERT_EQ(load_message_table(), 1);
    set_default_settings(g_settings);
    g_settings.tab_width = 8;
    // One-key answers without Enter.
    g_settings.option_word1 &= uint16_t(~(1u << kHoldKeyMode));
    dos::set_local_clock_for_test([] {
      dos::LocalTime t;
      t.year = 2009, t.month = 1, t.day = 5, t.wday = 1, t.hour = 10;
      return t;
    });
    saved_path_ = dos::get_env("PATH").value_or("/usr/bin:/bin");
    setenv("PATH", (home_.dir() + "/bin:/usr/bin:/bin").c_str(), 1);
    testing::set_outbox_hooks(post_hook, outbox_menu);
    home_.console.take_output();
  }
  void TearDown() override {
    dos::fault::disarm();
    dos::set_local_clock_for_test({});
    setenv("PATH", saved_path_.c_str(), 1);
    testing::set_outbox_hooks(nullptr, nullptr);
    g_no_network_mode = 0;
  }

  std::string path(const std::string& relative) const { return home_.dir() + "/" + relative; }
  void script(const std::string& name, const std::string& body) {
    home_.write("bin/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path("bin/" + name), std::filesystem::perms(0755));
  }
  void set_option2(Option2Bit bit, bool on) {
    g_settings.option_word2 = uint16_t(on ? g_settings.option_word2 | (1u << bit)
                                          : g_settings.option_word2 & ~(1u << bit));
  }
  // Posts a draft of these bytes, written to a file of the test's own.
  int post(const std::string& draft, int signature = 0) {
    home_.write("test.draft", draft);
    return post_draft_to_outbox(path("test.draft").c_str(), signature);
  }
  std::string outbox() const { return home_.read("mailbox/outbox"); }
  std::vector<MessageIndexRecord> outbox_records() const {
    return decode_index(home_.read("mailbox/outbox.idx"));
  }
  std::string statuses(const std::string& folder) const {
    return status_letters(home_.read("mailbox/" + folder + ".idx"));
  }
  // The work files a posting leaves behind (there should be none).
  std::vector<std::string> work_files() const {
    std::vector<std::string> files = dos::find_files(home_.dir(), "header.*");
    for (const std::string& f : dos::find_files(home_.dir(), "body.*")) files.push_back(f);
    for (const std::string& f : dos::find_files(home_.dir(), "copymail.*")) files.push_back(f);
    return files;
  }
  // A queued message whose subject and body tell it apart.
  void queue(const std::string& tag) {
    ASSERT_EQ(post(crlf({"To: " + tag + "@example.jp", "Subject: " + tag, kMarker, "", tag})), 1);
  }

  TempHome home_;
  std::string saved_path_;
};

}  // namespace korvan::testing
