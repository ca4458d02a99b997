// A small mailbox store for the sorters' tests: a home with rc/ and
// mailbox/, KORVAN pointing at it, the fake console installed, and builders
// for the inbox, user folders, mbox.tbl and the rules file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/test_dir.h"

namespace korvan::quillan::testing {

// One mail as the builder lays it out: a separator line, the header lines,
// a last header line "X-Tag: <tag>", an empty line, the body lines (each
// "\n"-ended text in both; CR LF on disk). The tag also goes into the
// Subject of the index record; it identifies the mail in checks and must be
// unique in a test.
struct TestMail {
  std::string tag;
  std::string header;  // e.g. "From: a\nSubject: b\n"
  std::string body;
  char status = '*';
  std::string name = "sender";  // the sender column of the index record
};

// The bytes of one mail in a data file.
std::string mail_bytes(const TestMail& mail);
// The bytes of a data file and its index holding `mails` in order.
std::string data_bytes(const std::vector<TestMail>& mails);
std::string index_bytes(const std::vector<TestMail>& mails);

struct TestFolder {
  std::string name;  // "mbox0000"
  std::string title;
  int count = 0;
};
std::string table_bytes(const std::vector<TestFolder>& folders);

class SortStore {
 public:
  SortStore();
  ~SortStore();
  SortStore(const SortStore&) = delete;
  SortStore& operator=(const SortStore&) = delete;

  // Puts the home on drive A: and the folders on drive B: (both mapped to
  // directories of the scratch directory), so the two count as different
  // drives.
  void use_two_drives();
  // The folder directory relative to the home ("mailbox", or the folders
  // of drive B:).
  const std::string& folder_dir() const { return folder_dir_; }
  // Host paths of the home and the folder directory.
  const std::string& home() const { return home_; }
  // The scratch directory that holds the home (and other drives' dirs).
  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& relative) const { return home_ + "/" + relative; }

  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // "\n" line ends become CR LF.
  void write_rules(const std::string& text) const;
  // The same for another rules file of rc/ ("brindle.rc").
  void write_rc(const std::string& name, const std::string& text) const;
  void write_inbox(const std::vector<TestMail>& mails) const;
  // A folder in the folder directory `dir` (relative to the home).
  void write_folder(const std::string& dir, const std::string& name,
                    const std::vector<TestMail>& mails) const;

  // Files left in `dir` (relative to home) whose name begins with `prefix`.
  std::vector<std::string> files_with_prefix(const std::string& dir,
                                             const std::string& prefix) const;

  // Every file of `dirs` (relative to home) by its name relative to home.
  std::map<std::string, std::string> snapshot(const std::vector<std::string>& dirs) const;
  // True when a sorter's run left neither its journal nor a work file
  // ("data.", "index.") in `dirs`.
  bool clean_after_run(const std::vector<std::string>& dirs) const;

  console::FakeConsole console;

 private:
  dos::testing::TempDir dir_;
  std::string home_;
  std::string folder_dir_ = "mailbox";
  std::string old_cwd_;
};

// The moments of kill trials: `trials` delays of 0 to `whole` microseconds,
// drawn from the seed KORVAN_KILL_SEED names (else from the clock), which
// *seed receives for the trace.
std::vector<int64_t> kill_delays(int trials, int64_t whole, unsigned* seed);

// How often the mail with `tag` occurs in the data bytes.
int occurrences(const std::string& data, const std::string& tag);
// True when the index holds one record per separator line of the data.
bool in_step(const std::string& data, const std::string& index);

}  // namespace korvan::quillan::testing
