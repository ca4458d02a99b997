/*
 * Builds the surroundings of a menu test on top of TempHome and takes the process-wide part down
 * again. open_home reloads the messages, then sets options, the temporary path and the
 * environment; script and put_folder only write files into the home. TearDown runs while home_
 * still exists.
 */
#include "client/test_support/menu_home.h"

#include <stdlib.h>

#include <filesystem>

#include "client/console_io.h"
#include "client/home_paths.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "platform/dos/env.h"

namespace korvan::testing {

void MenuHome::open_home(const std::map<int, std::string>& messages) {
  home_.write("rc/string.rc", ascii_string_rc(messages));
  ASSERT_EQ(load_message_table(), 1);
  // Assigns the whole word, so every other option bit in it is off.
  g_settings.option_word1 = 1u << kHoldKeyMode;
  g_settings.option_word2 = 0;
  g_settings.screen_lines = 24;
  tmp_ = home_.dir() + "/tmp/";
  std::filesystem::create_directories(tmp_);
  g_paths.temp = tmp_;
  bin_ = home_.dir() + "/bin";
  // Must be read before PATH is replaced below, since TearDown restores from it. An unset PATH is
  // saved, and later restored, as an empty one.
  saved_path_ = dos::get_env("PATH").value_or("");
  setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
  setenv("LOG", log_path().c_str(), 1);
  select_console_output('D');
}

void MenuHome::TearDown() {
  setenv("PATH", saved_path_.c_str(), 1);
  unsetenv("LOG");
  g_voice_mode = 0;
  g_no_network_mode = 0;
  select_console_output('D');
}

void MenuHome::script(const std::string& name, const std::string& body) const {
  home_.write("bin/" + name, "#!/bin/sh\n" + body);
  // The file is written without execute permission, and a command found through PATH needs it.
  std::filesystem::permissions(bin_ + "/" + name, std::filesystem::perms(0755));
}

void MenuHome::put_folder(const std::string& name, const FolderBuilder& folder) const {
  home_.write("mailbox/" + name, folder.data());
  home_.write("mailbox/" + name + ".idx", folder.index());
}

}  // namespace korvan::testing
