/*
 * Builds a scratch mailbox store on disk and points the program at it through environment
 * variables and a fake console. The byte builders turn short descriptions of mails and folders
 * into data, index and table bytes, used both to write a store and to state what a file should
 * hold afterwards. A store object changes the environment, the console backend and, with two
 * drives, the current directory of the whole process, so only one may be alive at a time. The
 * functions at the end draw delays for kill trials and check data bytes against tags and indexes.
 */
#include "tools/quillan/sort_store_builder.h"

#include <stdlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include "client/store/records.h"
#include "client/test_support/store_builder.h"

namespace korvan::quillan::testing {
namespace {

// Puts a CR before every LF, even one that already has it, so texts must come with bare line
// feeds.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The same date for every mail, so the bytes depend on the TestMail alone and can be built again
// for a comparison.
constexpr char kSeparator[] = "$$$Korvan$$$ Sat, 26 Dec 26 20:00:00\r\n";

}  // namespace

// Header and body must be empty or end in "\n". Otherwise the X-Tag line is glued to the last
// header line, or the separator of the next mail no longer begins a line and in_step() misses it.
std::string mail_bytes(const TestMail& mail) {
  return kSeparator + crlf(mail.header) + "X-Tag: " + mail.tag + "\r\n\r\n" + crlf(mail.body);
}

std::string data_bytes(const std::vector<TestMail>& mails) {
  std::string out;
  for (const TestMail& m : mails) out += mail_bytes(m);
  return out;
}

std::string index_bytes(const std::vector<TestMail>& mails) {
  std::string out;
  for (const TestMail& m : mails) {
    // The size comes from mail_bytes() itself, so the index follows when the layout of a mail
    // changes.
    out += korvan::testing::index_bytes(korvan::testing::index_record(
        uint8_t(m.status), "26 Dec 20:00", m.name, m.tag, uint32_t(mail_bytes(m).size())));
  }
  return out;
}

std::string table_bytes(const std::vector<TestFolder>& folders) {
  std::vector<store::FolderRecord> records;
  records.reserve(folders.size());
  for (const TestFolder& f : folders) {
    records.push_back(korvan::testing::folder_record(f.name, f.title, uint16_t(f.count)));
  }
  return korvan::testing::table_bytes(records);
}

// home_ is made from dir_, which must therefore stay declared before it in the class.
SortStore::SortStore() : home_(dir_.path() + "/home") {
  std::filesystem::create_directories(home_ + "/rc");
  std::filesystem::create_directories(home_ + "/mailbox");
  setenv("KORVAN", home_.c_str(), 1);
  // A value inherited from the caller's environment could otherwise lead the folders out of the
  // scratch home.
  unsetenv("MBOX");
  console::set_backend(&console);
}

SortStore::~SortStore() {
  // The backend is a member of this object, so the global pointer to it must go before the member
  // does.
  console::set_backend(nullptr);
  unsetenv("KORVAN");
  unsetenv("MBOX");
  unsetenv("KORVAN_DRIVE_A");
  unsetenv("KORVAN_DRIVE_B");
  // Set only by use_two_drives(). The process leaves the scratch directory here, before dir_ is
  // destroyed.
  if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
}

void SortStore::use_two_drives() {
  // The file layer opens "a:/home/..." as written, relative to the current
  // directory, while free space is asked of the drive's mapping: both name
  // the same directories from the scratch directory.
  const std::string a = dir_.path() + "/a:";
  const std::string b = dir_.path() + "/b:";
  // path() follows home_, so files written before this call stay behind in the first home. Call it
  // before filling the store.
  home_ = a + "/home";
  std::filesystem::create_directories(home_ + "/rc");
  std::filesystem::create_directories(home_ + "/mailbox");
  std::filesystem::create_directories(b + "/folders");
  // Saved before the change below; a second call would save the scratch directory instead.
  old_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_.path());
  setenv("KORVAN_DRIVE_A", a.c_str(), 1);
  setenv("KORVAN_DRIVE_B", b.c_str(), 1);
  setenv("KORVAN", "a:/home", 1);
  setenv("MBOX", "b:/folders", 1);
  // path() puts the home in front: from "<root>/a:/home" two steps up reach the root, and
  // "b:/folders" lies below it.
  folder_dir_ = "../../b:/folders";
}

void SortStore::write(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path p = path(relative);
  std::filesystem::create_directories(p.parent_path());
  dos::testing::write_bytes(p, bytes);
}

std::string SortStore::read(const std::string& relative) const {
  return dos::testing::read_bytes(path(relative));
}

bool SortStore::exists(const std::string& relative) const {
  return std::filesystem::exists(path(relative));
}

void SortStore::write_rules(const std::string& text) const { write_rc("quillan.rc", text); }

void SortStore::write_rc(const std::string& name, const std::string& text) const {
  // Only rules texts are converted; write() takes its bytes as they are.
  write("rc/" + name, crlf(text));
}

void SortStore::write_inbox(const std::vector<TestMail>& mails) const {
  write("mailbox/inbox", data_bytes(mails));
  write("mailbox/inbox.idx", index_bytes(mails));
}

void SortStore::write_folder(const std::string& dir, const std::string& name,
                             const std::vector<TestMail>& mails) const {
  write(dir + "/" + name, data_bytes(mails));
  write(dir + "/" + name + ".idx", index_bytes(mails));
}

std::vector<std::string> SortStore::files_with_prefix(const std::string& dir,
                                                      const std::string& prefix) const {
  std::vector<std::string> out;
  std::error_code ec;
  // With ec given, a directory that cannot be opened yields an empty list instead of an exception.
  // The names come in no fixed order.
  for (const auto& e : std::filesystem::directory_iterator(path(dir), ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

std::map<std::string, std::string> SortStore::snapshot(const std::vector<std::string>& dirs) const {
  // A map sorts by name, so two snapshots compare equal whatever order the directories are listed
  // in.
  std::map<std::string, std::string> files;
  for (const std::string& dir : dirs)
    for (const std::string& name : files_with_prefix(dir, ""))
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation): one path a file
      files[dir + "/" + name] = read(dir + "/" + name);
  return files;
}

bool SortStore::clean_after_run(const std::vector<std::string>& dirs) const {
  if (exists("mailbox/run.jnl")) return false;
  for (const std::string& dir : dirs)
    if (!files_with_prefix(dir, "data.").empty() || !files_with_prefix(dir, "index.").empty())
      return false;
  return true;
}

std::vector<int64_t> kill_delays(int trials, int64_t whole, unsigned* seed) {
  const char* seed_text = std::getenv("KORVAN_KILL_SEED");
  *seed = seed_text != nullptr ? unsigned(std::strtoul(seed_text, nullptr, 10))
                               : unsigned(std::time(nullptr));
  std::mt19937 random(*seed);
  // Both ends can be drawn, and `whole` must not be negative.
  std::uniform_int_distribution<int64_t> when(0, whole);
  std::vector<int64_t> delays;
  delays.reserve(size_t(trials));
  for (int i = 0; i < trials; ++i) delays.push_back(when(random));
  return delays;
}

int occurrences(const std::string& data, const std::string& tag) {
  // The line ends on both sides keep tag "m1" from matching in "m10".
  const std::string needle = "\r\nX-Tag: " + tag + "\r\n";
  int n = 0;
  // The search goes on one byte further, not past the match, because the closing CR LF may also
  // open the next match.
  for (size_t at = data.find(needle); at != std::string::npos; at = data.find(needle, at + 1)) ++n;
  return n;
}

bool in_step(const std::string& data, const std::string& index) {
  // The division below would drop a partial record unnoticed, so it is refused first.
  if (index.size() % store::kIndexRecordSize != 0) return false;
  size_t separators = 0;
  for (size_t at = 0; at < data.size();) {
    // Tested at line starts only, so the prefix in the middle of a line does not count. Near the
    // end compare() sees fewer bytes and simply differs.
    if (data.compare(at, store::kSeparatorPrefixLength, store::kSeparatorPrefix) == 0) ++separators;
    const size_t lf = data.find('\n', at);
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  return separators == index.size() / store::kIndexRecordSize;
}

}  // namespace korvan::quillan::testing
