// The mail check against a server that misbehaves on purpose
// (tests/harness/pop3_fault_server.py). Whatever the fault, the inbox holds
// complete messages only, each with its index record, the dialogue stays
// in step (the exact commands the server received), and no message is
// deleted on the server unless it was stored.
#include <gtest/gtest.h>

#include <set>

#include "client/message_ids.h"
#include "client/test_support/store_builder.h"
#include "tests/harness/files.h"
#include "tests/harness/korvan_home.h"
#include "tests/harness/letters.h"
#include "tests/harness/pop3_fault_server.h"
#include "tests/harness/ports.h"
#include "tests/harness/programs.h"

namespace korvan::testing {
namespace {

struct FaultCase {
  const char* name;
  std::vector<std::string> options;
  std::set<int> stored;           // messages the inbox must hold
  std::vector<std::string> sent;  // every command the server must have received
  int exit_code;
  const char* deleted_note;  // the server's note at QUIT; nullptr: no QUIT was carried out
  bool keep = false;
  int sock_delay = 5;
  int injected = 0;  // message whose body starts with the injected line
  std::string injected_raw = "";
  std::string injected_stored = "";
  int size_delta = 0;
};

// What a check of three messages sends after its login, up to and
// including `last_command` for message `last`.
std::vector<std::string> walk(int last, const std::string& last_command, bool keep = false) {
  std::vector<std::string> t = {"STAT"};
  for (int i = 1; i <= last; ++i) {
    const std::string n = std::to_string(i);
    std::vector<std::string> steps = {"LIST " + n};
    if (keep) steps.push_back("TOP " + n + " 1");
    steps.push_back("RETR " + n);
    if (!keep) steps.push_back("DELE " + n);
    for (const std::string& s : steps) {
      t.push_back(s);
      if (i == last && s == last_command) return t;
    }
  }
  return t;
}

// The whole session: the login, `rest`, and QUIT when `quit`.
std::vector<std::string> session(std::vector<std::string> rest, bool quit = true) {
  std::vector<std::string> t = {"USER alice", "PASS ***"};
  t.insert(t.end(), rest.begin(), rest.end());
  if (quit) t.push_back("QUIT");
  return t;
}

std::vector<FaultCase> cases() {
  const std::vector<std::string> all = session(walk(3, "DELE 3"));
  const std::string long_line = std::string(1001, 'L') + "\r\n";
  const std::string edge_line = std::string(999, 'L') + "\r\n";
  const std::string long_dot = std::string(1000, 'x') + ".\r\n";
  const std::set<int> every = {1, 2, 3};
  const char* every_deleted = "# deleted 1 2 3";
  // clang-format off
  return {
      {.name = "junk before the greeting", .options = {"--junk-greeting"},
       .stored = every, .sent = all, .exit_code = 0, .deleted_note = every_deleted},
      {.name = "-ERR greeting first", .options = {"--err-greeting"},
       .stored = every, .sent = all, .exit_code = 0, .deleted_note = every_deleted},
      {.name = "-ERR at USER", .options = {"--err-at", "USER"},
       .stored = {}, .sent = {"USER alice", "QUIT"}, .exit_code = 1, .deleted_note = "# deleted"},
      {.name = "-ERR at PASS", .options = {"--err-at", "PASS"},
       .stored = {}, .sent = session({}), .exit_code = 1, .deleted_note = "# deleted"},
      {.name = "-ERR at STAT", .options = {"--err-at", "STAT"},
       .stored = {}, .sent = session({"STAT"}), .exit_code = 1, .deleted_note = "# deleted"},
      {.name = "-ERR at LIST 2", .options = {"--err-at", "LIST=2"},
       .stored = {1}, .sent = session(walk(2, "LIST 2")), .exit_code = 1,
       .deleted_note = "# deleted 1"},
      {.name = "-ERR at RETR 2", .options = {"--err-at", "RETR=2"},
       .stored = {1}, .sent = session(walk(2, "RETR 2")), .exit_code = 1,
       .deleted_note = "# deleted 1"},
      {.name = "-ERR at DELE 2", .options = {"--err-at", "DELE=2"},
       .stored = {1, 2}, .sent = session(walk(2, "DELE 2")), .exit_code = 1,
       .deleted_note = "# deleted 1"},
      {.name = "-ERR at TOP 2 (keep mode)", .options = {"--err-at", "TOP=2 1"},
       .stored = {1}, .sent = session(walk(2, "TOP 2 1", true)), .exit_code = 1,
       .deleted_note = "# deleted", .keep = true},
      {.name = "-ERR at QUIT", .options = {"--err-at", "QUIT"},
       .stored = every, .sent = all, .exit_code = 0, .deleted_note = nullptr},
      {.name = "drop in the middle of RETR 2", .options = {"--drop-in-retr", "2"},
       .stored = {1}, .sent = session(walk(2, "RETR 2"), false), .exit_code = 1,
       .deleted_note = nullptr},
      // The late reply comes while the client waits for the reply to QUIT.
      {.name = "stall in RETR past SOCKDELAY", .options = {"--stall", "RETR=1.5"},
       .stored = {}, .sent = session(walk(1, "RETR 1")), .exit_code = 1,
       .deleted_note = "# deleted", .sock_delay = 1},
      {.name = "bare LF line ends", .options = {"--bare-lf"},
       .stored = every, .sent = all, .exit_code = 0, .deleted_note = every_deleted},
      {.name = "a 1001-byte line", .options = {"--inject", "2:long"},
       .stored = every, .sent = all, .exit_code = 0, .deleted_note = every_deleted,
       .injected = 2, .injected_raw = long_line, .injected_stored = long_line},
      // The reader drops the LF of a CR LF split at its limit, and the
      // record counts what the reader handed out: one byte short.
      {.name = "a 999-byte line", .options = {"--inject", "2:long", "--long-length", "999"},
       .stored = every, .sent = all, .exit_code = 0, .deleted_note = every_deleted,
       .injected = 2, .injected_raw = edge_line, .injected_stored = edge_line, .size_delta = -1},
      {.name = "'.' after 1000 bytes", .options = {"--inject", "2:long-dot"},
       .stored = every, .sent = all, .exit_code = 0, .deleted_note = every_deleted,
       .injected = 2, .injected_raw = long_dot, .injected_stored = long_dot},
      {.name = "Ctrl-Z then '.'", .options = {"--inject", "2:ctrlz-dot"},
       .stored = every, .sent = all, .exit_code = 0, .deleted_note = every_deleted,
       .injected = 2, .injected_raw = "\x1a.\r\n", .injected_stored = ".\r\n"},
      {.name = "ESC ( B then '.'", .options = {"--inject", "2:esc-dot"},
       .stored = every, .sent = all, .exit_code = 0, .deleted_note = every_deleted,
       .injected = 2, .injected_raw = "\x1b(B.\r\n", .injected_stored = ".\r\n"},
  };
  // clang-format on
}

class Pop3Faults : public ::testing::TestWithParam<ClientProgram> {};

TEST_P(Pop3Faults, StoresCompleteMessagesOnlyAndDeletesOnlyWhatItStored) {
  for (const FaultCase& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<Letter> letters = three_letters();
    if (c.injected) {
      letters[c.injected - 1].injected_raw = c.injected_raw;
      letters[c.injected - 1].injected_stored = c.injected_stored;
      letters[c.injected - 1].size_delta = c.size_delta;
    }
    std::vector<std::string> files;
    files.reserve(letters.size());
    for (const Letter& l : letters) files.push_back(wire(l));
    Pop3FaultServer server;
    ASSERT_TRUE(server.start(c.options, files));
    KorvanHome home(GetParam().path);
    home.use_server(server.port());
    home.set_sock_delay(c.sock_delay);
    if (c.keep) home.set_config("KeepOnServer", "yes");

    KorvanHome::Run r = home.run({"-b1"});
    server.stop(10);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;

    std::vector<Letter> expected;
    for (int n : c.stored) expected.push_back(letters[size_t(n - 1)]);
    expect_inbox_holds(home, expected);

    const std::vector<std::string> commands = server.commands();
    EXPECT_EQ(commands, c.sent);
    for (const std::string& command : commands) {
      if (command.rfind("DELE ", 0) == 0) {
        EXPECT_TRUE(c.stored.count(std::stoi(command.substr(5))))
            << command << " for a message not stored";
      }
    }
    const std::vector<std::string> notes = server.notes();
    std::string deleted;
    for (const std::string& note : notes) {
      if (note.rfind("# deleted", 0) == 0) deleted = note;
    }
    EXPECT_EQ(deleted, c.deleted_note ? c.deleted_note : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Pop3Faults, ::testing::ValuesIn(client_programs()), program_name);

class Pop3Refused : public ::testing::TestWithParam<ClientProgram> {};

// Nothing listens on the server's port: the build's own report, the
// failed-connection message, and the run goes on without the network; the
// inbox from before is left as it was.
TEST_P(Pop3Refused, ReportsTheRefusalAndGoesOnWithoutTheNetwork) {
  const ClientProgram& build = GetParam();
  ASSERT_FALSE(build.refused_report.empty()) << "no refusal report known for " << build.name;
  KorvanHome home(build.path);
  home.use_server(free_port());
  home.set_sock_delay(5);
  FolderBuilder inbox;
  inbox.add("$$$Korvan$$$ Sat,  1 Mar 97 10:00:00\r\nSubject: kept\r\n\r\nbody\r\n",
            index_record('-', "01 Mar 10:00", "someone", "kept"));
  write_file(home.dir() / "mailbox/inbox", inbox.data());
  write_file(home.dir() / "mailbox/inbox.idx", inbox.index());

  const KorvanHome::Run r = home.run({"-b1"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  std::string failed = shipped_message(msg::kPopConnectFailed);
  failed.replace(failed.find("%s"), 2, "127.0.0.1");
  const size_t report = r.output.find(build.refused_report);
  const size_t failure = r.output.find(failed, report == std::string::npos ? 0 : report);
  const size_t offline = r.output.find(shipped_message(msg::kNoNetworkFromNow),
                                       failure == std::string::npos ? 0 : failure);
  EXPECT_NE(report, std::string::npos) << r.output;
  EXPECT_NE(failure, std::string::npos) << "no " << failed << " after the report\n" << r.output;
  EXPECT_NE(offline, std::string::npos) << "no switch to no-network mode after it\n" << r.output;
  EXPECT_EQ(home.inbox_data(), inbox.data());
  EXPECT_EQ(read_file(home.dir() / "mailbox/inbox.idx"), inbox.index());

  // Interactively the check at start fails the same way and c then only
  // says that the network is off.
  std::unique_ptr<PtySession> s = home.start({});
  ASSERT_TRUE(s->wait_for(shipped_message(msg::kNoNetworkFromNow), 20)) << s->output();
  ASSERT_TRUE(s->wait_for(shipped_message(msg::kKeyPrompt))) << s->output();
  const size_t before = s->output().size();
  s->send("c\r");
  ASSERT_TRUE(s->wait_for(shipped_message(msg::kNoNetworkMode))) << s->output();
  EXPECT_NE(s->output().find(shipped_message(msg::kNoNetworkMode), before), std::string::npos);
  EXPECT_EQ(occurrences(s->output(), build.refused_report), 1u) << s->output();
  s->send("q\r");
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(home.inbox_data(), inbox.data());
}

INSTANTIATE_TEST_SUITE_P(Builds, Pop3Refused, ::testing::ValuesIn(client_programs()), program_name);

}  // namespace
}  // namespace korvan::testing
