// Writing a To: field of 50 recipients (aliases, plain addresses and
// addresses with Japanese names) against an address book of 10,000 entries,
// against one plain read of the same reserved.rc, line by line. The writer
// reads the book once for the whole field, so it should cost little more
// than that read; the program exits with 1 when it costs more than 3 times
// as much.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "client/address_book.h"
#include "client/address_writer.h"
#include "client/client_main.h"
#include "client/file_routines.h"
#include "client/home_paths.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "platform/console/console.h"
#include "platform/dos/file.h"

namespace {

constexpr int kEntries = 10000;
constexpr int kRecipients = 50;
constexpr int kBatches = 15;
constexpr int kCallsPerBatch = 20;
constexpr double kLimit = 3.0;
// The last alias of the book; every 30th entry before it is one too.
constexpr int kLastAlias = 9996;

// 田中 in Shift_JIS.
const std::string kTanaka = "\x93\x63\x92\x86";

std::string message_table_text() {
  std::string text = "# address book benchmark\r\n";
  for (int n = 0; n <= 317; ++n) {
    char line[32];
    std::snprintf(line, sizeof line, "%04d \"m%d\"\r\n", n, n);
    text += line;
  }
  return text;
}

// Entry k: an alias "group<k>" with two address lines every third entry, a
// list every tenth, an address with a display name otherwise; comments
// between blocks, as people keep them.
std::string book_text() {
  std::string text = "# address book\r\n";
  // NOLINTBEGIN(performance-inefficient-string-concatenation): the text as it is stored
  for (int k = 0; k < kEntries; ++k) {
    const std::string n = std::to_string(k);
    if (k % 10 == 9) {
      text += "*list club" + n + "\r\nmembers" + n + ".txt\r\n";
    } else if (k % 3 == 0) {
      text += "*alias group" + n + "\r\n";
      text += "; members of group " + n + "\r\n";
      text += "first" + n + "@example.jp, second" + n + "@example.jp\r\n";
      text += kTanaka + " <third" + n + "@example.jp>\r\n";
    } else {
      text += "*address\r\nPerson " + n + " <person" + n + "@example.jp>\r\n";
    }
    text += "\r\n";
  }
  // NOLINTEND(performance-inefficient-string-concatenation)
  return text;
}

// Aliases from all over the book, the last ones included, plain addresses
// and items that are reduced to their bare address.
std::string field_value() {
  std::string value;
  for (int i = 0; i < kRecipients; ++i) {
    if (!value.empty()) value += ", ";
    if (i % 5 < 2) {
      value += "group" + std::to_string(kLastAlias - 30 * (i * 67 % (kLastAlias / 30)));
    } else if (i % 5 < 4) {
      value += "user" + std::to_string(i) + "@example.com";
    } else {
      value += kTanaka + " <jp" + std::to_string(i) + "@example.jp>";
    }
  }
  return value;
}

bool write_file(const std::string& path, const std::string& bytes) {
  dos::File file = dos::File::open_write(path, dos::Mode::kBinary);
  return file.ok() && file.write(bytes) && file.close();
}

// The peer: reads every line of the book once, whole lines, and counts them.
size_t read_book_once(const std::string& path) {
  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  char piece[1000];
  size_t lines = 0;
  while (size_t n = file.read_line(piece, sizeof piece)) {
    if (piece[n - 1] == '\n') ++lines;
  }
  file.close();
  return lines;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_reads(const std::string& book, size_t expected_lines, bool* ok) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCallsPerBatch; ++i) *ok = read_book_once(book) == expected_lines && *ok;
  return seconds_since(start) / kCallsPerBatch;
}

double time_fields(const std::string& value, const std::string& out_path, bool* ok) {
  dos::File out = dos::File::open_write(out_path, dos::Mode::kText);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCallsPerBatch; ++i) {
    *ok = korvan::write_address_field(value.c_str(), out) == 1 && *ok;
  }
  double took = seconds_since(start) / kCallsPerBatch;
  *ok = out.close() && *ok;
  return took;
}

// One field written on its own: every alias expanded, the rest as given
// or reduced.
bool field_is_right(const std::string& value, const std::string& out_path) {
  dos::File out = dos::File::open_write(out_path, dos::Mode::kText);
  if (!korvan::write_address_field(value.c_str(), out) || !out.close()) return false;
  dos::File in = dos::File::open_read(out_path, dos::Mode::kText);
  std::string text(1 << 16, '\0');
  text.resize(in.read(text.data(), text.size()));
  const std::string last = std::to_string(kLastAlias);
  return text.find("first" + last + "@example.jp, second" + last + "@example.jp") !=
             std::string::npos &&
         text.find("third" + last + "@example.jp") != std::string::npos &&
         text.find(" jp4@example.jp") != std::string::npos &&
         text.find("group") == std::string::npos && text.find(kTanaka) == std::string::npos;
}

}  // namespace

int main() {
  std::string home =
      (std::filesystem::temp_directory_path() / "korvan-abook-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) {
    std::perror("abook_bench: mkdtemp");
    return 2;
  }
  std::filesystem::create_directories(home + "/rc");
  std::filesystem::create_directories(home + "/mailbox");
  setenv("KORVAN", home.c_str(), 1);
  unsetenv("TMP");
  unsetenv("MBOX");

  console::FakeConsole fake;
  console::set_backend(&fake);
  int status = 2;
  const std::string book = home + "/rc/reserved.rc";
  const std::string out_path = home + "/field.txt";
  const std::string value = field_value();
  if (!write_file(home + "/rc/string.rc", message_table_text()) || !korvan::init_paths() ||
      !korvan::load_message_table()) {
    std::fprintf(stderr, "abook_bench: cannot set up the home %s\n", home.c_str());
  } else if (!write_file(book, book_text())) {
    std::fprintf(stderr, "abook_bench: cannot write %s\n", book.c_str());
  } else if (!field_is_right(value, out_path)) {
    std::fprintf(stderr, "abook_bench: the field was not written as expected\n");
  } else {
    korvan::set_default_settings(korvan::g_settings);
    const size_t lines = read_book_once(book);
    bool ok = true;
    // A first batch of each warms up the page cache and the allocator; then
    // batches alternate so that a load change touches both, and the fastest
    // batch of each counts.
    time_reads(book, lines, &ok);
    time_fields(value, out_path, &ok);
    double read = 1e9, field = 1e9;
    for (int b = 0; b < kBatches; ++b) {
      read = std::min(read, time_reads(book, lines, &ok));
      field = std::min(field, time_fields(value, out_path, &ok));
    }
    const double ratio = field / read;
    std::printf("one read of reserved.rc (%d entries, %zu lines): %9.1f us\n", kEntries, lines,
                read * 1e6);
    std::printf("address field of %d recipients:              %9.1f us\n", kRecipients,
                field * 1e6);
    std::printf("ratio field/read: %.3f (limit %.1f)\n", ratio, kLimit);
    if (!ok) {
      std::fprintf(stderr, "abook_bench: a read or a field write failed\n");
    } else {
      status = ratio > kLimit ? 1 : 0;
    }
    if (!fake.output.empty()) {
      std::fprintf(stderr, "abook_bench: unexpected console output\n");
      status = 2;
    }
  }
  console::set_backend(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
