// Dial scripts over a scripted line: sections and commands read from a
// rs232c.rc in a throwaway home, the modem's answers given by rules of the
// fake line, a fake clock so pauses cost nothing.
#include "transport/modem/dial_script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/serial/line_wait.h"
#include "transport/modem/fake_serial_line.h"
#include "transport/modem/modem_transport.h"
#include "transport/modem/serial_settings.h"
#include "transport/transport.h"

namespace korvan {
namespace {

// What extern's program saw of the line when it ran.
struct Started {
  std::string command;
  bool port_open, dtr;
  int pending;
};
std::vector<Started> started;
FakeLine* running_line = nullptr;
int runner_status = 0;

int record_runner(const char* command) {
  started.push_back({command, running_line->open, running_line->dtr, running_line->pending});
  return runner_status;
}

class DialScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write("rc/string.rc", testing::ascii_string_rc({{msg::kModemError, "modem: %s"},
                                                         {msg::kUnknownScriptLine, "line %d?"}}));
    ASSERT_EQ(load_message_table(), 1);
    set_default_serial_settings(serial_settings);
    g_settings.option_word1 &= ~(1u << kHoldKeyMode);
    serial_settings.driver_type = kDriverFbios;
    line_.console = &home.console;
    use_fake_line(&line_);
    running_line = &line_;
    started.clear();
    runner_status = 0;
    modem_testing::reset();
    modem_testing::set_driver(fill_fake_driver);
    modem_testing::set_idle(fake_line_idle);
    dial_script_testing::set_runner(record_runner);
    serial::set_clock(&clock_);
    ASSERT_EQ(open_serial_port(), 1);
    line_.dtr = true;  // as the driver's open raises it
  }
  void TearDown() override {
    modem_testing::reset();
    modem_testing::set_driver(nullptr);
    modem_testing::set_idle(nullptr);
    dial_script_testing::set_runner(nullptr);
    serial::set_clock(nullptr);
    use_fake_line(nullptr);
  }

  // Runs `section` of a rs232c.rc holding `text` (lines end in CR LF on
  // disk, as the shipped file's do).
  int run(const std::string& text, const char* section = "dial") {
    std::string dos;
    for (char c : text) dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
    home.write("rc/rs232c.rc", dos);
    return run_dial_script(section);
  }

  // A modem that echoes `command` and answers `result`.
  void modem_answers(const std::string& command, const std::string& result) {
    line_.rules.push_back({command + "\r\n", command + "\r\r\n" + result + "\r\n"});
  }

  testing::TempHome home;
  FakeLine line_;
  serial::FakeClock clock_;
};

TEST_F(DialScriptTest, SectionsBeginAtTheirNameAndEndAtTheNextColonLine) {
  struct Case {
    const char* name;
    std::string file;
    const char* section;
    int result;
    std::string sent, shown;
  } cases[] = {
      {"ends at the next section", ":dial\ntalk \"a\"\n:hangup\ntalk \"b\"\n", "dial", 1, "a\r\n",
       ""},
      {"runs to the end of the file", "Driver=FBIOS\n:dial\ntalk \"a\"\ntalk \"b\"", "dial", 1,
       "a\r\nb\r\n", ""},
      {"a ':' line with no name ends it too", ":dial\ntalk \"a\"\n:\ntalk \"b\"\n", "dial", 1,
       "a\r\n", ""},
      {"return ends it at once", ":dial\ntalk \"a\"\nreturn\ntalk \"b\"\n", "dial", 1, "a\r\n", ""},
      {"the first of two with the name", ":dial\ntalk \"1\"\n:dial\ntalk \"2\"\n", "dial", 1,
       "1\r\n", ""},
      {"names are compared with case", ":Dial\ntalk \"a\"\n", "dial", 0, "", "m216\r\n"},
      {"a blank behind the name is part of it", ":dial \ntalk \"a\"\n", "dial", 0, "", "m216\r\n"},
      {"... and matches a name with the blank", ":dial \ntalk \"a\"\n", "dial ", 1, "a\r\n", ""},
      {"keywords in any case", ":dial\nTALK \"a\"\nTalk \"b\"\ntalking \"c\"\n", "dial", 1,
       "a\r\nb\r\nc\r\n", ""},
      {"comments and blank lines are skipped", ":dial\n# talk \"x\"\n; talk \"y\"\n\ntalk \"a\"\n",
       "dial", 1, "a\r\n", ""},
      {"a missing section after the whole file", ":hangup\ntalk \"b\"\n", "dial", 0, "",
       "m216\r\n"},
      {"an empty file", "", "dial", 0, "", "m216\r\n"},
      {"an empty section", ":dial\n:hangup\ntalk \"b\"\n", "dial", 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line_.tx.clear();
    EXPECT_EQ(run(c.file, c.section), c.result);
    EXPECT_EQ(line_.tx, c.sent);
    EXPECT_EQ(home.console.take_output(), c.shown);
  }
}

TEST_F(DialScriptTest, TalkTranslatesItsEscapesAndEndsTheLine) {
  struct Case {
    std::string argument, sent;
  } cases[] = {
      {R"("")", "\r\n"},
      {"", "\r\n"},              // no quotes: an empty text
      {R"("only one)", "\r\n"},  // one quote: the same
      {R"("ATZ")", "ATZ\r\n"},
      {R"("user\n")", "user\n"},  // a text ending in a line end gets none more
      {R"("a\rb\r")", "a\rb\r"},
      {R"("a\\n")", "a\\n\r\n"},                        // two backslashes are one, n stays n
      {R"("a\qb")", "a\\qb\r\n"},                       // an unknown escape sends both bytes
      {R"("end\")", "end\\\r\n"},                       // a trailing backslash as it stands
      {R"(  "say "hi" now"  )", "say \"hi\" now\r\n"},  // first to last quote
      {"\"\x83\x5Cn\"", "\x83\x5Cn\r\n"},               // a trail byte 0x5C is no backslash
      {"\"\\\x83\x5C\"", "\\\x83\x5C\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    line_.tx.clear();
    EXPECT_EQ(run(":dial\ntalk " + c.argument + "\n"), 1);
    EXPECT_EQ(line_.tx, c.sent);
  }
}

TEST_F(DialScriptTest, PauseWaitsWholeSecondsOfAtMostTwoDigits) {
  struct Case {
    const char* argument;
    uint64_t seconds;
  } cases[] = {{"3", 3}, {"  07", 7}, {"100", 10}, {"99", 99}, {"word", 0}, {"", 0}, {"5x", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const uint64_t before = clock_.now;
    EXPECT_EQ(run(std::string(":dial\npause ") + c.argument + "\n"), 1);
    EXPECT_EQ(clock_.now - before, c.seconds * 1000);
  }
}

TEST_F(DialScriptTest, ModemResultsDecideWhetherTheScriptGoesOn) {
  struct Case {
    std::string result;
    int outcome;
    std::string shown;
  } cases[] = {
      {"OK", 1, "ATD123m33OK\r\n"},
      {"ok", 1, "ATD123m33ok\r\n"},
      {"CONNECT", 1, "ATD123m33CONNECT\r\nm210\r\n"},
      {"CONNECT 9600/V.32", 1, "ATD123m33CONNECT 9600/V.32\r\nm210\r\n"},
      {"BUSY", 0, "ATD123m33BUSY\r\nm211\r\n"},
      {"NO CARRIER", 0, "ATD123m33NO CARRIER\r\nmodem: NO CARRIER\r\n"},
      {"NO ANSWER", 0, "ATD123m33NO ANSWER\r\nmodem: NO ANSWER\r\n"},
      {"ERR\x1b[2J", 0, "ATD123m33ERR?[2J\r\nmodem: ERR?[2J\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    line_ = FakeLine{};
    line_.console = &home.console;
    ASSERT_EQ(open_serial_port(), 1);
    modem_answers("ATD123", c.result);
    EXPECT_EQ(run(":dial\nmodem \"ATD123\"\ntalk \"on\"\n"), c.outcome);
    EXPECT_EQ(home.console.take_output(), c.shown);
    // The line after the command runs only when the script went on.
    EXPECT_EQ(line_.tx, c.outcome == 1 ? "ATD123\r\non\r\n" : "ATD123\r\n");
  }
}

TEST_F(DialScriptTest, AModemThatNeverAnswersEndsWithUserAbort) {
  // No echo comes; the line then falls silent for good and the wait fails.
  EXPECT_EQ(run(":dial\nmodem \"ATZ\"\n"), 0);
  const std::string shown = home.console.take_output();
  EXPECT_NE(shown.find("USER ABORT\r\nmodem: USER ABORT\r\n"), std::string::npos) << shown;
}

TEST_F(DialScriptTest, EscYesEndsAWaitAndTheScriptFails) {
  modem_link().esc_may_abort = true;
  line_.idle_keys = "\x1by";
  EXPECT_EQ(run(":dial\nwait \"CONNECT\"\ntalk \"never\"\n"), 0);
  EXPECT_EQ(line_.tx, "");
  EXPECT_EQ(home.console.take_output(), "\r\nm60y\r\n");
  // A wait that is answered goes on.
  line_.peer_sends("xxconnect 2400\r\n");
  EXPECT_EQ(run(":dial\nwait \"CONNECT\"\ntalk \"then\"\n"), 1);
  EXPECT_EQ(line_.tx, "then\r\n");
}

TEST_F(DialScriptTest, LongLinesComeInPiecesAndEveryPieceIsNumbered) {
  // Line 1 a comment, 2 and 3 another section, 4 the name; line 5 is 127
  // bytes of talk, the rest of it line 6, then an unknown word on line 7.
  const std::string text = std::string(130, 'x');
  const std::string file =
      "# dial scripts\n:hangup\nonhook\n:dial\ntalk \"" + text + "\"\nbogus\nEcho \"done\"\n";
  EXPECT_EQ(run(file), 1);
  // The first piece holds the opening quote alone: an empty text.
  EXPECT_EQ(line_.tx, "\r\n");
  EXPECT_EQ(home.console.take_output(), "line 6?\r\nline 7?\r\ndone\r\n");
}

TEST_F(DialScriptTest, OnhookEscapesWithGuardTimesThenHangsUp) {
  line_.rules = {{"+++", "OK\r\n"}};
  modem_answers("ATH0", "NO CARRIER");  // shown, not tested
  const uint64_t before = clock_.now;
  EXPECT_EQ(run(":hangup\nonhook\n", "hangup"), 1);
  EXPECT_EQ(line_.tx, "+++ATH0\r\n");
  EXPECT_EQ(home.console.take_output(), "m213...\r\nATH0m33NO CARRIER\r\nm214\r\n");
  // A second before and after the escape, one before the command.
  EXPECT_EQ(clock_.now - before, 4000u);
}

TEST_F(DialScriptTest, DebugSwitchesTheTraceOnlyForTheExactWords) {
  struct Case {
    const char* line;
    bool before, after;
  } cases[] = {{"debug on", false, true},   {"DEBUG ON", false, true}, {"debug off", true, false},
               {"debug on ", false, false}, {"debug yes", true, true}, {"debugon", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    modem_link().debug_trace = c.before;
    EXPECT_EQ(run(std::string(":dial\n") + c.line + "\n"), 1);
    EXPECT_EQ(modem_link().debug_trace, c.after);
  }
}

TEST_F(DialScriptTest, ExternLetsThePortGoWithTheLineUpAndOpensItAgain) {
  serial_settings.flow_control = 1;
  line_.pending = 3;
  EXPECT_EQ(run(":dial\nextern \"dialer -n 123\"\ntalk \"back\"\n"), 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].command, "dialer -n 123");
  // The queue drained, the port closed, DTR still up while it ran.
  EXPECT_EQ(started[0].pending, 0);
  EXPECT_FALSE(started[0].port_open);
  EXPECT_TRUE(started[0].dtr);
  EXPECT_EQ(line_.closes, 1);
  EXPECT_EQ(line_.opens, 2);
  EXPECT_TRUE(line_.open);
  EXPECT_EQ(line_.tx, "back\r\n");

  // DTR/DSR flow with DSR off: the drain gives up at once.
  started.clear();
  serial_settings.flow_control = 2;
  line_.dsr = false;
  line_.pending = 3;
  EXPECT_EQ(run(":dial\nextern \"dialer\"\n"), 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_GT(started[0].pending, 0);
}

TEST_F(DialScriptTest, ExternFailsWhenTheProgramOrThePortCannotStart) {
  // Not started: the port is open again (the hang-up can drop DTR).
  runner_status = -1;
  EXPECT_EQ(run(":dial\nextern \"missing\"\ntalk \"x\"\n"), 0);
  EXPECT_TRUE(line_.open);
  EXPECT_EQ(line_.tx, "");
  // A status other than -1 is the program's own: the script goes on.
  runner_status = 3;
  EXPECT_EQ(run(":dial\nextern \"false\"\n"), 1);
  // The port refused afterwards: message 202.
  runner_status = 0;
  home.console.take_output();
  line_.refuse_open = true;
  EXPECT_EQ(run(":dial\nextern \"x\"\ntalk \"x\"\n"), 0);
  EXPECT_EQ(home.console.take_output(), "m202\r\n");
  EXPECT_EQ(line_.tx, "");
}

TEST_F(DialScriptTest, ExternRunsTheProgramThroughTheCoreRunner) {
  dial_script_testing::set_runner(nullptr);
  const std::string marker = home.dir() + "/marker";
  EXPECT_EQ(run(":dial\nextern \"touch " + marker + "\"\n"), 1);
  EXPECT_TRUE(std::ifstream(marker).good());
  EXPECT_TRUE(line_.open);
  home.console.take_output();
  // A program that is not found: the runner's message 154.
  EXPECT_EQ(run(":dial\nextern \"korvan-no-such-program\"\n"), 0);
  EXPECT_EQ(home.console.take_output(), "m154\r\n");
}

TEST_F(DialScriptTest, EchoShowsItsText) {
  EXPECT_EQ(run(":dial\necho \"Dialling...\"\necho\n"), 1);
  EXPECT_EQ(home.console.take_output(), "Dialling...\r\n\r\n");
}

TEST_F(DialScriptTest, AnUnreadableFileIsAFileError) {
  home.write("rc/rs232c.rc", "");
  ASSERT_EQ(std::remove(home.rc("rs232c.rc").c_str()), 0);
  EXPECT_EQ(run_dial_script("dial"), 0);
  const std::string shown = home.console.take_output();
  EXPECT_NE(shown.find("File Error: Can't open. < "), std::string::npos) << shown;
}

// The sample's Hayes sections, as shipped, run against a modem that
// answers them: no line of them is unknown.
TEST_F(DialScriptTest, TheShippedHayesSectionsRun) {
  std::ifstream in(KORVAN_RC_DIR "/rs232c.rc", std::ios::binary);
  home.write("rc/rs232c.rc", std::string(std::istreambuf_iterator<char>(in), {}));
  modem_answers("ATZ", "OK");
  modem_answers("ATE1V1X4", "OK");
  modem_answers("ATDT0312345678", "CONNECT 9600");
  EXPECT_EQ(run_dial_script("dial"), 1);
  EXPECT_EQ(line_.tx, "ATZ\r\nATE1V1X4\r\nATDT0312345678\r\n");
  line_.rules.push_back({"+++", "\r\nOK\r\n"});
  modem_answers("ATH0", "OK");
  EXPECT_EQ(run_dial_script("hangup"), 1);
  const std::string shown = home.console.take_output();
  EXPECT_EQ(shown.find("line "), std::string::npos) << shown;
  EXPECT_NE(shown.find("m210"), std::string::npos) << shown;
  EXPECT_NE(shown.find("m214"), std::string::npos) << shown;
}

// The transport runs the sections: a failed dial hangs up and reports 2; a
// hang-up section may drop the carrier without a complaint.
TEST_F(DialScriptTest, TheTransportRunsTheDialAndHangUpSections) {
  modem_testing::reset();
  line_ = FakeLine{};
  line_.console = &home.console;
  serial_settings.serial_options |= 1u << kGatewayMode;
  std::strcpy(serial_settings.dial_section, "dial");
  std::strcpy(serial_settings.hangup_section, "hangup");
  const std::string file = ":dial\nmodem \"ATDT5551234\"\n:hangup\nonhook\n";
  home.write("rc/rs232c.rc", file);
  modem_answers("ATDT5551234", "BUSY");
  EXPECT_EQ(transport_open("h", 0, 110), 2);
  EXPECT_FALSE(line_.open);
  EXPECT_FALSE(line_.dtr);
  // The hang-up section is not run after a failed dial.
  EXPECT_EQ(line_.tx, "ATDT5551234\r\n");
  EXPECT_NE(home.console.take_output().find("m211"), std::string::npos);

  line_ = FakeLine{};
  line_.console = &home.console;
  modem_answers("ATDT5551234", "CONNECT 9600");
  line_.rules.push_back({"open h 110 1\r\n", "Trying\r\nConnect\r\n"});
  ASSERT_EQ(transport_open("h", 0, 110), 1);
  home.console.take_output();
  line_.rules.push_back({"+++", "\r\nOK\r\n"});
  modem_answers("ATH0", "OK");
  line_.drop_carrier_at = "ATH0\r\n";
  EXPECT_EQ(transport_close(), 1);
  EXPECT_EQ(line_.tx.substr(line_.tx.size() - 9), "+++ATH0\r\n");
  const std::string shown = home.console.take_output();
  EXPECT_EQ(shown.find("NO CARRIER"), std::string::npos) << shown;
  EXPECT_NE(shown.find("m214"), std::string::npos) << shown;
  EXPECT_FALSE(line_.dtr);
  EXPECT_FALSE(line_.open);
}

}  // namespace
}  // namespace korvan
