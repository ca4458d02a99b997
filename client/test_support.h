// Fixtures shared by the core's unit tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/build_variant.h"
#include "client/client_main.h"
#include "platform/console/console.h"

namespace korvan::testing {

// The table every test binary of the core starts with (installed before
// main): the packet-driver build with the terminal left alone and no
// outbox behind composing.
BuildVariant base_test_variant();
// Installs the table in use with its two outbox entries replaced.
void set_outbox_hooks(int (*post_draft)(const std::string&, int), int (*outbox_menu)(char));

// parse_client_options over a command line of these words.
ClientOptions parse_options(std::vector<std::string> words);

// The config.rc key names (messages 220..317) the tests use; the shipped
// string.rc uses the same names.
const std::map<int, std::string>& config_key_names();

// An ASCII message table: entry n reads "m<n>" unless it is a key name, a
// default or a format that the tests need. `overrides` replaces entries.
std::string ascii_string_rc(const std::map<int, std::string>& overrides = {});

// A data file with the date of every separator line ("$$$Korvan$$$" and
// the 23-character date) replaced by "<date>", for comparing stored bytes.
std::string mask_separator_dates(const std::string& data);

// A throwaway home: a fresh directory with rc/ and mailbox/, KORVAN pointing
// at it, TMP and MBOX unset, the path formats built, the fake console
// installed, and the ASCII message table loaded. Everything is undone when
// it goes out of scope.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& dir() const { return dir_; }
  std::string rc(const std::string& name) const { return dir_ + "/rc/" + name; }
  // Writes a file (bytes as given) relative to the home.
  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  // A minimal valid config.rc with the four required keys, plus `extra`.
  void write_config(const std::string& extra = "") const;

  console::FakeConsole console;

 private:
  std::string dir_;
};

}  // namespace korvan::testing
