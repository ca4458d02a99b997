/*
 * Sets up the process state the core's unit tests run in, and makes or normalizes the text they
 * compare. A build variant with its terminal and outbox entries cleared is installed during static
 * initialization; a TempHome then adds a directory, environment variables, a fake console, a
 * message table and default settings. ascii_string_rc writes the table in the format
 * load_message_table reads, with config_key_names supplying the key entries. Environment, console
 * backend and globals belong to the whole process, so two TempHome objects alive together would
 * overwrite each other's set-up.
 */
#include "client/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/default_variant.h"
#include "client/home_paths.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/string_rc.h"

namespace korvan::testing {

// The initializer of kBaseTableInstalled calls this before main, so it may depend only on what is
// ready during static initialization.
BuildVariant base_test_variant() {
  BuildVariant table = default_variant("PktDriver");
  // Tests drive a fake console, and post and show the outbox through fakes
  // of their own where they need them.
  table.start_terminal = nullptr;
  table.post_draft_to_outbox = nullptr;
  table.outbox_menu = nullptr;
  return table;
}

// Starts from a copy of the table in use, so changes installed earlier to other entries are kept.
// The two hooks stay in force until another table is installed; a null pointer clears an entry.
void set_outbox_hooks(int (*post_draft)(const std::string&, int), int (*outbox_menu)(char)) {
  BuildVariant table = build_variant();
  table.post_draft_to_outbox = post_draft;
  table.outbox_menu = outbox_menu;
  install_build_variant(table);
}

namespace {
// The test programs stand for the packet-driver build from the start.
[[maybe_unused]] const bool kBaseTableInstalled =
    (install_build_variant(base_test_variant()), true);
}  // namespace

// The pointers in argv lead into the strings of `words`, which is taken by value so that they are
// writable and live until the parse returns. One word gives a count of 2, because the program name
// takes the first place.
ClientOptions parse_options(std::vector<std::string> words) {
  std::vector<char*> argv;
  static char program[] = "korvan";
  argv.push_back(program);
  for (auto& w : words) argv.push_back(w.data());
  return parse_client_options(int(argv.size()), argv.data());
}

// The map is built on the first call and lives to the end of the program, so the reference stays
// good. The numbers have gaps: 238 and 270 to 297 name no key.
const std::map<int, std::string>& config_key_names() {
  static const std::map<int, std::string> names = {
      {220, "UserName"},          {221, "PopServer"},         {222, "PopAddress"},
      {223, "KanjiCode"},         {224, "QuotePrefix"},       {225, "ViewerCommand"},
      {226, "EditorCommand"},     {227, "PrintCommand"},      {228, "NewMailCommand"},
      {229, "MachineType"},       {230, "ScreenLines"},       {231, "WrapColumn"},
      {232, "TabWidth"},          {233, "SendLimit"},         {234, "WatchInterval"},
      {235, "IdleTime"},          {236, "PasswordMode"},      {237, "ReceiveLimit"},
      {239, "PopLogin"},          {240, "HoldKey"},           {241, "ReadOnlyViewer"},
      {242, "VerifyAtStart"},     {243, "CheckAtStart"},      {244, "DecodeHeaders"},
      {245, "KeepSentCopy"},      {246, "InsertFile"},        {247, "ChooseSignature"},
      {248, "HideHeaders"},       {249, "DecodeAttachments"}, {250, "HalfwidthKana"},
      {251, "SpareOption"},       {252, "KeepOnServer"},      {253, "IgnoreCase"},
      {254, "EmptyTrash"},        {255, "PasswordChange"},    {256, "QuoteReply"},
      {257, "QuoteForward"},      {258, "ConfirmTrash"},      {259, "ShowListedHeaders"},
      {260, "SecondAttribution"}, {261, "QuoteHeaders"},      {262, "PasswdQuit"},
      {263, "InReplyTo"},         {264, "EncodeHeaders"},     {265, "SmtpServer"},
      {266, "SmtpAddress"},       {267, "FromAddress"},       {268, "HeaderSection"},
      {269, "NoWrapChars"},       {298, "DefaultDirectory"},  {299, "BodyFilter"},
      {315, "Pop3Port"},          {316, "SmtpPort"},          {317, "PasswdPort"},
  };
  return names;
}

// Later assignments win: the fixed texts come first, then the key names, then `overrides`, which
// can therefore replace a key name too.
std::string ascii_string_rc(const std::map<int, std::string>& overrides) {
  std::map<int, std::string> text = {
      {msg::kBannerUserAndServer, "user %s at %s"},
      {msg::kConfigValueEmpty, "empty %s"},
      {msg::kConfigBadKanjiCode, "bad kanji %s"},
      {msg::kConfigKeyMissing, "missing %s"},
      {msg::kInvalidDrive, "disk %s"},
      {msg::kConfirmCandidate, "confirm %s"},
      {msg::kVoiceSwitch, "m160"},
      {msg::kShell, "/bin/sh"},
      {msg::kNoneWord, "none"},
      {msg::kDefaultQuotePrefix, "> "},
      {msg::kDefaultViewer, "view"},
      {msg::kDefaultEditor, "edit"},
      {msg::kDefaultPrintCommand, "print"},
      {msg::kDefaultNewMailProgram, "none"},
      {msg::kHeaderEndMarker, "--text follows--"},
      {msg::kNetworkSoftwareMissing, "no network %s"},
  };
  for (const auto& [n, key] : config_key_names()) text[n] = key;
  for (const auto& [n, t] : overrides) text[n] = t;
  std::ostringstream out;
  // The loader skips a line that does not start with a digit, so this one does not disturb the
  // numbering.
  out << "# test message table\r\n";
  // load_message_table fails at the first number out of sequence, so every number from 0 to 318
  // gets a line, whether or not it has a text. An override above 318 is not written.
  for (int n = 0; n <= 318; ++n) {
    auto it = text.find(n);
    char number[16];
    std::snprintf(number, sizeof number, "%04d", n);
    // Entry 5 without a text of its own becomes 0005 "m5". The loader resolves escapes in what
    // stands between the quotes, so a '!' in an override is taken as an introducer, not as text.
    out << number << " \"" << (it != text.end() ? it->second : "m" + std::to_string(n)) << "\"\r\n";
  }
  return out.str();
}

// A line is masked only when it is exactly 38 bytes: the 13 of the prefix, 23 of date, and CR LF.
// The date is judged by its length alone, and a line of another length is copied unchanged.
std::string mask_separator_dates(const std::string& data) {
  static const std::string prefix = "$$$Korvan$$$ ";
  constexpr size_t kDateLength = 23;  // "Mon,  5 Jan  9 08:03:07"
  std::string out;
  size_t at = 0;
  while (at < data.size()) {
    size_t end = data.find('\n', at);
    // `end` lies just past the newline, so each line carries its own line end. A last line without
    // a newline runs to the end of the data and cannot match the CR LF test.
    end = end == std::string::npos ? data.size() : end + 1;
    std::string_view line(data.data() + at, end - at);
    if (line.substr(0, prefix.size()) == prefix && line.size() == prefix.size() + kDateLength + 2 &&
        line.substr(line.size() - 2) == "\r\n") {
      out += prefix + "<date>\r\n";
    } else {
      out += line;
    }
    at = end;
  }
  return out;
}

namespace {
// mkdtemp writes the name it chose over the X's in place, so `pattern` holds the new directory's
// path on return.
std::string make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvan-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}
}  // namespace

// The order matters: string.rc has to be on disk and the path formats built before
// load_message_table can find it, and the console is installed first because the loader reports
// its failures there. The checks are EXPECT because fatal assertions cannot be used in a
// constructor.
TempHome::TempHome() : dir_(make_temp_dir()) {
  std::filesystem::create_directories(dir_ + "/rc");
  std::filesystem::create_directories(dir_ + "/mailbox");
  setenv("KORVAN", dir_.c_str(), 1);
  unsetenv("TMP");
  unsetenv("MBOX");
  console::set_backend(&console);
  g_no_network_mode = 0;
  g_voice_mode = 0;
  write("rc/string.rc", ascii_string_rc());
  EXPECT_EQ(init_paths(), 1);
  EXPECT_EQ(load_message_table(), 1);
  set_default_settings(g_settings);
  // Drops what the set-up printed, so that a test sees only its own output.
  console.take_output();
}

// The backend is a member of this object, so it is detached before the members are destroyed.
// Removal takes an error code so that a failure does not throw out of the destructor.
TempHome::~TempHome() {
  console::set_backend(nullptr);
  unsetenv("KORVAN");
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Parent directories are made as needed, so "bin/x" works before bin/ exists. The stream is a
// temporary that closes at the end of its statement, so the bytes can be read back as soon as this
// returns.
void TempHome::write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path p = std::filesystem::path(dir_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string TempHome::read(const std::string& relative) const {
  std::ifstream in(std::filesystem::path(dir_) / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// `extra` follows the four keys as it stands, so it must bring its own line ends.
void TempHome::write_config(const std::string& extra) const {
  write("rc/config.rc",
        "# test settings\r\nUserName=taro\r\nPopServer=mail.example.jp\r\n"
        "PopAddress=0\r\nKanjiCode=jis\r\n" +
            extra);
}

}  // namespace korvan::testing
