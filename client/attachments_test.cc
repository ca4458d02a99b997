/*
 * Runs the attachment code against real shell scripts in a temporary home directory and compares
 * what the scripts saw with what the client should have passed. Most cases install a probe script
 * that records its directory, its environment entries and its arguments in a file, which the test
 * reads back as lines. The last two tests run the scripts shipped with the client instead, one for
 * a round trip of file bytes and one for a hostile message. The tests share process-wide state:
 * the environment, the current directory, the loaded message table and g_settings. The fixture
 * therefore sets that state up before a test, and puts the current directory back afterwards.
 */
#include "client/attachments.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/draft_edit.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/env.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "platform/dos/process.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;

// Starts each message of the folder built in ReadSwitchesFromHeaders; the header lines follow it
// directly, with no empty line between.
constexpr char kSeparator[] = "$$$Korvan$$$ Sun,  5 Jan 24 09:05:07\r\n";

// encode.bat and decode.bat stand-ins that write their directory, $0, the
// three entries and each argument on a line of $RECORD_OUT.
constexpr char kProbe[] =
    "{ pwd -P; printf '%s\\n' \"$0\" \"FILEBODY=${FILEBODY-}\" \"FILEEXT=${FILEEXT-}\" "
    "\"ATTACH=${ATTACH-}\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$RECORD_OUT\"\n";

// Binary mode keeps CR LF and 0x1A as they are, so results compare byte for byte. A file that
// cannot be opened gives an empty string, which recorded() relies on when no script ran.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a script
// started next sees the whole file. A failed write is not reported here.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Attachments : public ::testing::Test {
 protected:
  // The order matters: string.rc must be written before load_message_table() reads it, since the
  // prompts and the shell path used below come from that table.
  void SetUp() override {
    home_.write("rc/string.rc", testing::ascii_string_rc({{msg::kOutputDirectoryPrompt, "dir? "},
                                                          {msg::kNoSuchDirectory, "no such dir"},
                                                          {msg::kNoDecodeBatch, "no decode.bat"},
                                                          {msg::kNoEncodeBatch, "no encode.bat"},
                                                          {msg::kCannotRun, "cannot run <%s>"},
                                                          {msg::kShell, "/bin/sh"}}));
    ASSERT_EQ(load_message_table(), 1);
    // With no default directory the prompt starts empty, so the keys a test types are the whole
    // answer.
    g_settings.default_directory[0] = '\0';
    record_out_ = home_.dir() + "/record.out";
    // Exported to the environment because the probe runs as a child process and learns from it
    // where to write.
    setenv("RECORD_OUT", record_out_.c_str(), 1);
    saved_cwd_ = dos::current_directory();
    // Made canonical because the probe reports its directory with pwd -P, which resolves symlinks;
    // a temporary directory reached through a link would otherwise compare unequal.
    out_ = fs::canonical(home_.dir()).string() + "/out";
    fs::create_directories(out_);
  }
  // Runs before home_ is destroyed, so the process has left the temporary directory by then.
  // Unsetting the drive entry does no harm in tests that never set it.
  void TearDown() override {
    unsetenv("RECORD_OUT");
    unsetenv("KORVAN_DRIVE_Q");
    EXPECT_TRUE(dos::change_directory(saved_cwd_));
  }

  void install_probe(const char* name) { home_.write(std::string("rc/") + name, kProbe); }
  // Copies the script from the source tree's rc directory into the test's own, where the client
  // looks for it. If the source cannot be read, an empty script is installed and the checks on its
  // results fail.
  void install_shipped(const char* name) {
    home_.write(std::string("rc/") + name, read_file(std::string(KORVAN_RC_DIR) + "/" + name));
  }
  // What the probe recorded, one element a line; empty when it did not run.
  std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(record_out_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Removed after reading, so a later case in the same test cannot pass on the record of an
    // earlier run. Removing a file that does not exist is no error.
    fs::remove(record_out_);
    return lines;
  }
  std::string attach_path() {
    std::string path;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_EQ(make_temp_file_name(&path, "attach"), 1);
    write_file(path, "");
    return path;
  }
  // Runs decode_attachments with the keys typed at the directory question.
  int decode(const std::string& message, const std::string& switches, const std::string& keys) {
    // Drops earlier output, so that a following take_output() returns the text of this call alone.
    // The keys are queued beforehand because decode_attachments reads them while it runs.
    home_.console.take_output();
    home_.console.type(keys);
    return decode_attachments(message, switches);
  }

  // Declared first, so it is built before the other members and destroyed after them.
  testing::TempHome home_;
  std::string record_out_;
  std::string saved_cwd_;
  std::string out_;
};

TEST_F(Attachments, ReadSwitchesFromHeaders) {
  std::string folder;
  const std::vector<std::string> headers = {
      "Subject: none\r\n",                                 // 1
      "X-Attachments: report.txt\r\n",                     // 2
      "x-attachments:   -ab file.txt\r\n",                 // 3
      "X-Attachments:    \r\n",                            // 4
      "X-Attachments: -ab f\r\nX-Attachments: /cd g\r\n",  // 5
      "X-Attachments: -x;touch${IFS}pwned$(id) f\r\n",     // 6
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): case 7 is two header lines
      "X-Attachments: -abcdefghijklmnopqrst f\r\n"  // 7
      "X-Attachments: -ABCDEFGHIJKLMNOPQRST g\r\n",
      "X-Attachments: /home/bob/a.pdf\r\n",  // 8
      "X-Attachments: -a\x83\x41z f\r\n",    // 9
      "X-Attachments:\t/q.1_-\tf\r\n",       // 10
  };
  // The body of each message has an X-Attachments: line of its own. Reading past the empty line
  // would add "body" to the switches and make message 1 count as found.
  for (const std::string& h : headers) folder += kSeparator + h + "\r\nX-Attachments: -body\r\n";
  // 11 has no empty line: its header ends at message 12.
  folder += std::string(kSeparator) + "Subject: cut\r\n";
  folder += std::string(kSeparator) + "X-Attachments: -zz f\r\n\r\nbody\r\n";
  home_.write("mailbox/inbox", folder);

  const struct {
    int number;
    // Being found does not depend on having switches: messages 2 and 8 are found with none,
    // because a plain name and a path are values but not switch words. Message 4 has blanks alone
    // as its value and is not found. In message 7 the first line gives 20 letters, so the second
    // adds just 10 before the limit of 30. Number 13 lies past the last message.
    int found;
    const char* switches;
  } cases[] = {
      {1, 0, ""},
      {2, 1, ""},
      {3, 1, "ab"},
      {4, 0, ""},
      {5, 1, "abcd"},
      {6, 1, "xtouchIFSpwnedid"},
      {7, 1, "abcdefghijklmnopqrstABCDEFGHIJ"},
      {8, 1, ""},
      {9, 1, "az"},  // the double-byte character goes whole, its trail 'A' too
      {10, 1, "q.1_-"},
      {11, 0, ""},
      {12, 1, "zz"},
      {13, 0, ""},
  };
  for (const auto& c : cases) {
    // Old content shows that the string is emptied even when the result is 0, as for messages 1,
    // 4, 11 and 13.
    std::string switches = "stale";
    EXPECT_EQ(read_attachment_switches("inbox", c.number, &switches), c.found) << c.number;
    EXPECT_EQ(switches, c.switches) << c.number;
  }
  // A message without the line, or a number past the end, is a normal answer and shows nothing,
  // unlike a folder that cannot be opened.
  EXPECT_EQ(home_.console.take_output(), "");
}

TEST_F(Attachments, ReadSwitchesOfMissingFolderReportsIt) {
  std::string switches = "stale";
  EXPECT_EQ(read_attachment_switches("mbox0009", 1, &switches), 0);
  EXPECT_EQ(switches, "");
  // Compares the text just up to the path, so whatever follows it in the message does not matter.
  EXPECT_NE(home_.console.take_output().find("Can't open. < " + make_mailbox_path("mbox0009")),
            std::string::npos);
}

TEST_F(Attachments, EncodeSetsEntriesAndPassesTheValueAsWords) {
  install_probe("encode.bat");
  // In the first case "-sw a.TXT,b" becomes "/sw a.TXT b" and reaches the script as three words.
  // The entries come from the first word that is not a switch, in lower case: "a" and ".txt". The
  // body is cut to 8 characters, as "LongFileName" to "longfile", and the extension to 4 with its
  // dot, as ".Text" to ".tex". In the last case the argument is in UTF-8, while the value and
  // FILEBODY keep the double-byte form.
  const struct {
    const char* value;
    const char* changed;
    const char* body;
    const char* ext;
    std::vector<std::string> args;
  } cases[] = {
      {"-sw a.TXT,b", "/sw a.TXT b", "a", ".txt", {"/sw", "a.TXT", "b"}},
      {"-sw", "/sw", "", "", {"/sw"}},
      {"/x c:\\Dir\\Report.Text",
       "/x c:\\Dir\\Report.Text",
       "report",
       ".tex",
       {"/x", "c:\\Dir\\Report.Text"}},
      {"a:LongFileName.doc", "a:LongFileName.doc", "longfile", ".doc", {"a:LongFileName.doc"}},
      {"c:\\my.dir\\readme", "c:\\my.dir\\readme", "my", ".dir", {"c:\\my.dir\\readme"}},
      {"/home/alice/Notes.md,x",
       "/home/alice/Notes.md x",
       "notes",
       ".md",
       {"/home/alice/Notes.md", "x"}},
      {"README", "README", "readme", "", {"README"}},
      // Trail bytes in A-Z stay as they are; 0x5C as a trail byte is no separator.
      {"\x83\x41\x83\x5C.TXT",
       "\x83\x41\x83\x5C.TXT",
       "\x83\x41\x83\x5C",
       ".txt",
       {"\xe3\x82\xa2\xe3\x82\xbd.TXT"}},
  };
  const std::string attach = attach_path();
  for (const auto& c : cases) {
    std::string value = c.value;
    ASSERT_EQ(encode_attachments(attach, &value), 1) << c.value;
    EXPECT_EQ(value, c.changed);
    // The "?" tells an entry that is not set from one set to nothing. The "-sw" case expects the
    // latter, and README after Notes.md shows that an old extension does not linger.
    EXPECT_EQ(dos::get_env("FILEBODY").value_or("?"), c.body) << c.value;
    EXPECT_EQ(dos::get_env("FILEEXT").value_or("?"), c.ext) << c.value;
    EXPECT_EQ(dos::get_env("ATTACH").value_or("?"), attach) << c.value;
    std::vector<std::string> lines = recorded();
    // The probe writes five fixed lines before the arguments: directory, $0 and three entries.
    // Fewer would make begin() + 5 below run past the end, so the test stops here.
    ASSERT_GE(lines.size(), 5u) << c.value;
    // encode.bat runs in the client's own directory.
    EXPECT_EQ(lines[0], fs::canonical(fs::current_path()).string());
    EXPECT_EQ(lines[1], home_.rc("encode.bat"));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), c.args) << c.value;
  }
  EXPECT_EQ(home_.console.take_output(), "");
}

TEST_F(Attachments, EncodeFailuresRunNothing) {
  std::string value = "-sw a.txt";
  // No script is installed yet, so this call takes the missing-script path; the probe must come
  // after it.
  EXPECT_EQ(encode_attachments(attach_path(), &value), 0);
  EXPECT_EQ(home_.console.take_output(), "no encode.bat\r\n");

  install_probe("encode.bat");
  // An ATTACH entry over 129 characters is refused, not cut: a cut path
  // would name another file. The entries before it stay set.
  const std::string long_path = "/" + std::string(122, 'a');
  value = "b.TXT";
  EXPECT_EQ(encode_attachments(long_path, &value), 0);
  EXPECT_EQ(home_.console.take_output(), "set <ATTACH=" + long_path + "> failed.\r\n");
  EXPECT_EQ(dos::get_env("FILEBODY").value_or("?"), "b");
  EXPECT_EQ(dos::get_env("FILEEXT").value_or("?"), ".txt");
  EXPECT_TRUE(recorded().empty());

  home_.write("rc/string.rc", testing::ascii_string_rc({{msg::kCannotRun, "cannot run <%s>"},
                                                        {msg::kShell, "/nonexistent/sh"}}));
  // Writing string.rc changes nothing until the table is loaded again; from here on the shell path
  // names a program that does not exist.
  ASSERT_EQ(load_message_table(), 1);
  value = "b.TXT";
  EXPECT_EQ(encode_attachments(attach_path(), &value), 0);
  EXPECT_EQ(home_.console.take_output(),
            "cannot run </nonexistent/sh " + home_.rc("encode.bat") + " b.TXT>\r\n");
}

TEST_F(Attachments, DecodeRunsInTheChosenDirectory) {
  install_probe("decode.bat");
  const std::string home = fs::canonical(home_.dir()).string();
  // Relative answers such as "out" and the relative name msg.txt are resolved from here. TearDown
  // moves the process back.
  ASSERT_TRUE(dos::change_directory(home));
  // An ordinary file, used as an answer below: the name exists but cannot be entered as a
  // directory.
  write_file(home + "/a file", "");
  // Gives drive q: a directory, so "q:" means the home and "Q:\out\" its out directory. Drive r:
  // gets none here and is refused.
  setenv("KORVAN_DRIVE_Q", home.c_str(), 1);
  const struct {
    const char* answers;
    const char* cwd;  // where decode.bat ran, below the home
    int asked;        // times message 101 was shown
  } cases[] = {
      {"out\r", "/out", 1},
      {"out/\r", "/out", 1},
      {"out\\\r", "/out", 1},
      {"\r", "", 1},    // empty: the current directory
      {"q:\r", "", 1},  // a drive: its directory
      {"Q:\\out\\\r", "/out", 1},
      {"nosuch\r"
       "a file\r"
       "r:\r"
       "out\r",
       "/out", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode("msg.txt", "ab", c.answers), 1) << c.answers;
    const std::string shown = home_.console.take_output();
    size_t asked = 0;
    // Counts the prompts: each find starts one character after the last hit, and the loop ends
    // when nothing more is found.
    for (size_t at = 0; (at = shown.find("dir? ", at)) != std::string::npos; ++at) ++asked;
    EXPECT_EQ(asked, size_t(c.asked)) << c.answers;
    size_t refused = 0;
    for (size_t at = 0; (at = shown.find("no such dir", at)) != std::string::npos; ++at) ++refused;
    // Each refused answer leads to one more question and the last answer is accepted. In the final
    // case nosuch, "a file" and r: are refused before out, so 4 questions go with 3 refusals.
    EXPECT_EQ(refused, size_t(c.asked - 1)) << c.answers;
    const std::vector<std::string> lines = recorded();
    // Five fixed lines, then the message path and the switch word.
    ASSERT_EQ(lines.size(), 7u) << c.answers;
    EXPECT_EQ(lines[0], home + c.cwd) << c.answers;
    // Both paths are absolute: the relative message name means the file
    // beside the client, not one in the output directory.
    EXPECT_EQ(lines[1], home_.rc("decode.bat"));
    EXPECT_EQ(lines[5], home + "/msg.txt");
    EXPECT_EQ(lines[6], "ab");
    EXPECT_EQ(dos::current_directory(), home) << c.answers;
  }
}

// The spawn decode_attachments uses: the child starts in the directory, the
// caller stays where it is, and a directory that cannot be entered is told
// apart from a program that cannot be started.
TEST_F(Attachments, SpawnInDirectoryKeepsTheCallersDirectory) {
  const std::string cwd = dos::current_directory();
  // Starts as true, so the check below passes only if the successful spawn clears it.
  bool dir_failed = true;
  dos::SpawnResult r = dos::spawn_and_wait_in(out_, {"sh", "-c", "pwd -P > here"}, &dir_failed);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(dir_failed);
  EXPECT_EQ(read_file(out_ + "/here"), out_ + "\n");
  EXPECT_EQ(dos::current_directory(), cwd);

  r = dos::spawn_and_wait_in(out_, {"korvan-no-such-program"}, &dir_failed);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(dir_failed);
  // The first path is the regular file written by the spawn above, the second does not exist;
  // neither can be entered. The program itself is an ordinary one, so the failure comes from the
  // directory.
  for (const std::string& bad : {out_ + "/here", out_ + "/missing"}) {
    r = dos::spawn_and_wait_in(bad, {"true"}, &dir_failed);
    EXPECT_FALSE(r.started) << bad;
    EXPECT_TRUE(dir_failed) << bad;
  }
}

TEST_F(Attachments, DecodeSwitchesArriveAsOnePlainWord) {
  install_probe("decode.bat");
  // decode_attachments filters the switches itself, whatever its caller did before. No switches
  // means no second argument, not an empty one. A '-' is an allowed character, so "-rf" passes
  // whole, and 34 digits are cut to 30.
  const struct {
    const char* switches;
    std::vector<std::string> args;
  } cases[] = {
      {"", {"/m"}},
      {"x;touch${IFS}pwned$(id)", {"/m", "xtouchIFSpwnedid"}},
      {"a b\tc", {"/m", "abc"}},
      {"-rf", {"/m", "-rf"}},
      {"0123456789012345678901234567890123", {"/m", "012345678901234567890123456789"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode("/m", c.switches, out_ + "\r"), 1);
    const std::vector<std::string> lines = recorded();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), c.args) << c.switches;
  }
  // Had a shell parsed the switches, touch would have created this file in the directory where
  // decode.bat ran.
  EXPECT_FALSE(fs::exists(out_ + "/pwned"));
}

TEST_F(Attachments, DecodeGivesUpWithoutRunning) {
  // No keys are queued and no prompt appears in the output: the script is looked for before the
  // directory is asked.
  EXPECT_EQ(decode("/m", "", ""), 0);
  EXPECT_EQ(home_.console.take_output(), "no decode.bat\r\n");

  install_probe("decode.bat");
  std::snprintf(g_settings.default_directory, sizeof g_settings.default_directory, "%s", "nosuch");
  // Enter takes the pre-filled "nosuch", which is refused; the question comes back with the same
  // text filled in, and ESC ends it. That is why the prompt appears twice in the output.
  EXPECT_EQ(decode("/m", "", "\r\x1b"), 0);
  EXPECT_EQ(home_.console.take_output(), "dir? nosuch\r\nno such dir\r\ndir? nosuch\r\n");
  EXPECT_TRUE(recorded().empty());

  // The pre-filled default directory is taken with Enter.
  std::snprintf(g_settings.default_directory, sizeof g_settings.default_directory, "%s",
                out_.c_str());
  EXPECT_EQ(decode("/m", "", "\r"), 1);
  const std::vector<std::string> lines = recorded();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], out_);
}

// The shipped scripts: what encode.bat writes is what the sender appends to
// the message, and decode.bat gives back the very bytes from the message as
// it is stored after receipt.
TEST_F(Attachments, ShippedScriptsRoundTrip) {
  install_shipped("encode.bat");
  install_shipped("decode.bat");
  const std::string src = fs::canonical(home_.dir()).string() + "/src";
  fs::create_directories(src);
  std::string binary;
  // As 7 is odd, each run of 256 steps yields all 256 byte values, and i / 256 shifts each run by
  // one: i = 0 gives 0, i = 256 gives 1793 & 0xFF = 1. No block repeats the one before it.
  for (int i = 0; i < 4096; ++i) binary += char((i * 7 + i / 256) & 0xFF);
  // Ends with bytes that text handling tends to change: CR LF, the DOS end-of-file character, a
  // bare LF and a line holding a single dot.
  binary += "\r\n\x1a\n.\r\n";
  write_file(src + "/Data.BIN", binary);
  write_file(src + "/notes.txt", "line one\r\nline two\n");
  write_file(src + "/empty", "");

  const std::string attach = attach_path();
  // Mixes a comma and a blank as separators; both must split the value into separate files.
  std::string value = "-x " + src + "/Data.BIN," + src + "/notes.txt " + src + "/empty";
  ASSERT_EQ(encode_attachments(attach, &value), 1);
  EXPECT_EQ(dos::get_env("FILEBODY").value_or("?"), "data");
  EXPECT_EQ(dos::get_env("FILEEXT").value_or("?"), ".bin");
  const std::string text = read_file(attach);
  // The begin line carries the bare file name in its original case, without the directory,
  // although FILEBODY and FILEEXT are lowered.
  EXPECT_EQ(text.rfind("begin-base64 644 Data.BIN\n", 0), 0u);
  for (char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
  EXPECT_EQ(check_draft(attach, 0), 1);

  // The stored message: header, body, then the attachment text, CR LF.
  const std::string message = home_.dir() + "/received.txt";
  {
    // Text mode writes each LF as CR LF. The block ends the file's life before decode.bat reads
    // it, and the checked close shows that the data was written.
    dos::File file = dos::File::open_write(message, dos::Mode::kText);
    ASSERT_TRUE(file.ok());
    file.write("From: a@example.jp\nX-Attachments: /x Data.BIN notes.txt empty\n\nHello.\n");
    file.write(text);
    ASSERT_TRUE(file.close());
  }
  const std::string cwd = dos::current_directory();
  EXPECT_EQ(decode(message, "x", out_ + "\r"), 1);
  EXPECT_EQ(dos::current_directory(), cwd);
  EXPECT_EQ(read_file(out_ + "/Data.BIN"), binary);
  EXPECT_EQ(read_file(out_ + "/notes.txt"), "line one\r\nline two\n");
  EXPECT_TRUE(fs::is_regular_file(out_ + "/empty"));
  EXPECT_EQ(fs::file_size(out_ + "/empty"), 0u);

  // A file that cannot be read leaves the attachment text empty, so the
  // message is not sent without it.
  value = src + "/notes.txt " + src + "/missing";
  // A result of 1 says that the script ran, not that it succeeded. The file still held the text of
  // the first run, so a size of 0 shows that it was emptied, without even the readable notes.txt
  // left in it.
  ASSERT_EQ(encode_attachments(attach, &value), 1);
  EXPECT_EQ(fs::file_size(attach), 0u);
}

// decode.bat handles a stranger's mail: names are cleaned, nothing is written
// over or through a symlink, and no execute bit comes from the mail.
TEST_F(Attachments, ShippedDecodeDistrustsTheMessage) {
  install_shipped("decode.bat");
  const std::string outside = fs::canonical(home_.dir()).string() + "/outside";
  write_file(outside, "outside");
  write_file(out_ + "/keep.txt", "mine");
  fs::create_symlink(outside, out_ + "/link.txt");
  const std::string message = home_.dir() + "/hostile.txt";
  // Each block tries one thing: a path that climbs out with an execute mode, a name already taken,
  // a name that is a symlink, a name with shell characters and a leading '-', data that is not
  // base64, and a begin line quoted with "> ".
  write_file(message,
             "Subject: hi\r\n\r\n"
             "begin-base64 755 ../../.profile\r\naGkK\r\n====\r\n"
             "begin-base64 644 keep.txt\r\nbmV3Cg==\r\n====\r\n"
             "begin-base64 644 link.txt\r\nbmV3Cg==\r\n====\r\n"
             "begin-base64 644 -rf $(id)\r\nbmV3Cg==\r\n====\r\n"
             "begin-base64 644 broken\r\n!!!!\r\n====\r\n"
             "> begin-base64 644 quoted\r\naGkK\r\n====\r\n");
  EXPECT_EQ(decode(message, "x;touch${IFS}pwned$(id)", out_ + "\r"), 1);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  // The exact list also shows what was not created: broken, quoted and pwned. The path loses its
  // directories and ".profile" gains a leading '_'. In "-rf $(id)" the blank, '$' and both
  // brackets each become '_', with one more in front of the '-'.
  EXPECT_EQ(names, (std::vector<std::string>{"_-rf___id_", "_.profile", "keep.txt", "keep.txt.1",
                                             "link.txt", "link.txt.1"}));
  EXPECT_EQ(read_file(out_ + "/_.profile"), "hi\n");
  // The message asked for mode 755, yet the owner's execute bit must be off.
  EXPECT_EQ(fs::status(out_ + "/_.profile").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_file(out_ + "/keep.txt"), "mine");
  EXPECT_EQ(read_file(out_ + "/keep.txt.1"), "new\n");
  // Writing through link.txt would have changed this file; the data went to link.txt.1 instead.
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_EQ(read_file(out_ + "/link.txt.1"), "new\n");
  EXPECT_FALSE(fs::exists(out_ + "/../.profile"));
}

}  // namespace
}  // namespace korvan
