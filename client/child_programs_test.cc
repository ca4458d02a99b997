#include "client/child_programs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client/console_io.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fault.h"

namespace korvan {
namespace {

// Small programs on a PATH of the test's own: `record` writes each of its
// arguments on a line of $RECORD_OUT; `mode` writes the permission bits of
// its argument there and exits 3; `selfkill` dies by SIGKILL.
class ChildPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("rc/string.rc", testing::ascii_string_rc({{msg::kCannotRun, "cannot run <%s>"}}));
    ASSERT_EQ(load_message_table(), 1);
    bin_ = home_.dir() + "/bin";
    script("record",
           ": > \"$RECORD_OUT\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$RECORD_OUT\"; "
           "done\n");
    script("mode", "stat -c %a \"$1\" > \"$RECORD_OUT\"\nexit 3\n");
    script("selfkill", "kill -KILL $$\n");
    const char* path = getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    record_out_ = home_.dir() + "/record.out";
    setenv("RECORD_OUT", record_out_.c_str(), 1);
    g_settings.option_word1 = 0;
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("RECORD_OUT");
    g_voice_mode = 0;
  }

  void script(const std::string& name, const std::string& body) {
    home_.write("bin/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(bin_ + "/" + name, std::filesystem::perms(0755));
  }
  // The arguments `record` saw, one per element; empty when it did not run.
  std::vector<std::string> recorded() {
    std::vector<std::string> args;
    std::string text = home_.read("record.out");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      args.push_back(text.substr(start, end - start));
    }
    std::filesystem::remove(record_out_);
    return args;
  }

  testing::TempHome home_;
  std::string bin_;
  std::string saved_path_;
  std::string record_out_;
};

using Args = std::vector<std::string>;

using testing::set_field;

TEST_F(ChildPrograms, SplitsWordsAtBlanksAndTabsWithoutQuoting) {
  struct Case {
    const char* line;
    Args args;
  };
  const Case cases[] = {
      {"   record   /tmp/a.txt ", {"/tmp/a.txt"}},
      {"record\ta\t\t b\t", {"a", "b"}},
      {"record \"my file.txt\"", {"\"my", "file.txt\""}},
      {"record 1 2 3 4 5 6 7 8 9", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"record", {}},
  };
  for (const Case& c : cases) {
    home_.write("record.out", "not run\n");
    EXPECT_EQ(run_command_line(c.line), 0) << c.line;
    EXPECT_EQ(recorded(), c.args) << c.line;
  }
  EXPECT_EQ(home_.console.suspends, 5);
  EXPECT_EQ(home_.console.resumes, 5);
  EXPECT_EQ(home_.console.take_output(), "");
}

TEST_F(ChildPrograms, RefusedLinesShowCannotRunWithTheLineAsGiven) {
  const std::string too_long = "record " + std::string(123, 'x');  // 130 characters
  ASSERT_EQ(too_long.size(), 130u);
  const std::string longest = "record " + std::string(122, 'x');
  const char* refused[] = {
      "  nosuchprogram  a  b ",       // not found on PATH
      "record 1 2 3 4 5 6 7 8 9 10",  // an eleventh word
      " \t ",                         // no word at all
      too_long.c_str(),
  };
  for (const char* line : refused) {
    EXPECT_EQ(run_command_line(line), -1) << line;
    EXPECT_EQ(home_.console.take_output(), std::string("cannot run <") + line + ">\r\n");
  }
  EXPECT_TRUE(recorded().empty());
  // Only the missing program got as far as a start; the others never
  // touched the terminal.
  EXPECT_EQ(home_.console.suspends, 1);

  EXPECT_EQ(run_command_line(longest.c_str()), 0);
  EXPECT_EQ(recorded(), Args{std::string(122, 'x')});
}

TEST_F(ChildPrograms, ExitStatusAndDeathBySignal) {
  home_.write("f.txt", "x");
  EXPECT_EQ(run_command_line(("mode " + home_.dir() + "/f.txt").c_str()), 3);
  EXPECT_EQ(run_command_line("selfkill"), 128 + SIGKILL);
  EXPECT_EQ(run_command_line("true"), 0);
  EXPECT_EQ(run_command_line("false"), 1);
}

TEST_F(ChildPrograms, ViewerAndEditorLines) {
  // Missing programs show the line that was built, which is what is checked.
  struct Case {
    const char* setting;
    const char* line;
  };
  const Case cases[] = {
      {"noviewer -r %s", "noviewer -r /d/m.txt"},
      {"noviewer -r", "noviewer -r /d/m.txt"},
      {"noviewer %s.bak", "noviewer /d/m.txt.bak"},
      {"noviewer 100%% %s", "noviewer 100% /d/m.txt"},
      {"noviewer %d %s %s", "noviewer %d /d/m.txt %s"},
      // A '%' taken as the second byte of a double-byte character does not
      // begin a "%s": the path is appended.
      {"noviewer \x81%s", "noviewer \x81%s /d/m.txt"},
      // Without a "%s" the setting is text: "%%" stays as it is.
      {"noviewer 100%%", "noviewer 100%% /d/m.txt"},
  };
  for (const Case& c : cases) {
    set_field(g_settings.viewer_command, c.setting);
    set_field(g_settings.editor_command, c.setting);
    EXPECT_EQ(run_viewer("/d/m.txt"), 0) << c.setting;
    EXPECT_EQ(home_.console.take_output(), std::string("cannot run <") + c.line + ">\r\n");
    EXPECT_EQ(run_editor("/d/m.txt"), 0) << c.setting;
    EXPECT_EQ(home_.console.take_output(), std::string("cannot run <") + c.line + ">\r\n");
  }

  // A real viewer gets the path as one word where "%s" stood.
  set_field(g_settings.viewer_command, "record -x %s -y");
  EXPECT_EQ(run_viewer("/d/m.txt"), 1);
  EXPECT_EQ(recorded(), (Args{"-x", "/d/m.txt", "-y"}));

  // A built line over 127 characters is refused before anything runs.
  set_field(g_settings.editor_command, "record");
  const std::string path = "/" + std::string(119, 'p');  // "record " + 120 = 127
  EXPECT_EQ(run_editor(path), 1);
  EXPECT_EQ(recorded(), Args{path});
  EXPECT_EQ(run_editor(path + "q"), 0);
  EXPECT_EQ(home_.console.take_output(), "cannot run <record " + path + "q>\r\n");
  EXPECT_TRUE(recorded().empty());
}

TEST_F(ChildPrograms, ShowInViewerShowsTheWrittenListAndNeverLeavesItBehind) {
  const std::string tmp = home_.dir() + "/tmp/";
  std::filesystem::create_directories(tmp);
  g_paths.temp = tmp;
  const std::string seen = home_.dir() + "/seen";
  set_field(g_settings.viewer_command, "cp %s " + seen);
  const auto two_lines = [](dos::File& list) { list.write("one\ntwo\n"); };
  EXPECT_EQ(show_in_viewer("list", two_lines), 0);
  EXPECT_EQ(home_.read("seen"), "one\r\ntwo\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));

  // A full disk from the file's creation (step 1) or from its first write
  // (step 2) on: reported, nothing shown, no file left.
  for (const uint64_t full_from : {1u, 2u}) {
    SCOPED_TRACE(full_from);
    std::filesystem::remove(seen);
    home_.console.take_output();
    dos::fault::arm_sticky(full_from);
    EXPECT_EQ(show_in_viewer("list", two_lines), command_code::kEsc);
    dos::fault::disarm();
    EXPECT_FALSE(std::filesystem::exists(seen));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_NE(home_.console.take_output().find("File Error: Can't "), std::string::npos);
  }
}

TEST_F(ChildPrograms, ReadOnlyViewerRestoresTheOriginalMode) {
  const std::string file = home_.dir() + "/mail.txt";
  home_.write("mail.txt", "x");
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  set_field(g_settings.viewer_command, "mode");
  set_field(g_settings.editor_command, "mode");
  g_settings.option_word1 = uint16_t(1u << kViewerReadOnly);

  // The viewer exits with 3, which still counts as shown.
  EXPECT_EQ(run_viewer(file), 1);
  EXPECT_EQ(home_.read("record.out"), "440\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // The editor leaves the mode alone.
  EXPECT_EQ(run_editor(file), 1);
  EXPECT_EQ(home_.read("record.out"), "640\n");

  // Without the option the viewer sees the file as it is.
  g_settings.option_word1 = 0;
  EXPECT_EQ(run_viewer(file), 1);
  EXPECT_EQ(home_.read("record.out"), "640\n");
  EXPECT_EQ(home_.console.take_output(), "");
}

TEST_F(ChildPrograms, VoiceModeAnnouncesTheViewerAndTheEditor) {
  g_voice_mode = 1;
  set_field(g_settings.viewer_command, "true");
  set_field(g_settings.editor_command, "true");
  EXPECT_EQ(run_viewer("/d/f"), 1);
  EXPECT_EQ(home_.console.take_output(), "m161\r\n");
  EXPECT_EQ(run_editor("/d/f"), 1);
  EXPECT_EQ(home_.console.take_output(), "m162\r\n");
}

}  // namespace
}  // namespace korvan
