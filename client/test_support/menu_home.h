// The home a menu test runs in: a temporary home with the ASCII message
// table, one-key-and-Enter answers on a 24-line screen, an empty temporary
// directory, a bin/ of the test's own scripts first on PATH, and LOG naming
// the file those scripts write to. Folders are written from a builder.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "client/test_support.h"
#include "client/test_support/store_builder.h"

namespace korvan::testing {

class MenuHome : public ::testing::Test {
 protected:
  // The separator line every test message is stored under.
  static inline const std::string kSeparator = "$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\r\n";

  // Loads the test message table with `messages` replacing entries and
  // sets up the rest of the home; a fixture's SetUp calls it first.
  void open_home(const std::map<int, std::string>& messages);
  // Puts PATH back and clears what a menu may have left set.
  void TearDown() override;

  // An executable shell script bin/<name> with `body` after its #! line.
  void script(const std::string& name, const std::string& body) const;
  std::string log_path() const { return home_.dir() + "/log"; }
  // The folder's data file and index in mailbox/.
  void put_folder(const std::string& name, const FolderBuilder& folder) const;

  TempHome home_;
  std::string tmp_, bin_, saved_path_;
};

}  // namespace korvan::testing
