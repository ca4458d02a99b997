// Showing one page of the message list of a 100,000-message folder against
// the same page of a 1,000-message folder. The list reads only the records
// of the page it shows, so the two should cost about the same; the program
// exits with 1 when the large folder's page costs more than 1.5 times the
// small one's.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client_main.h"
#include "client/console_io.h"
#include "client/home_paths.h"
#include "client/message_list.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support/store_builder.h"
#include "platform/console/console.h"
#include "platform/dos/file.h"

namespace {

constexpr int kSmallFolder = 1000;
constexpr int kLargeFolder = 100000;
constexpr int kBatches = 15;
constexpr int kCallsPerBatch = 300;
constexpr double kLimit = 1.5;

// A message table whose entry n reads "m<n>", with the list heading as
// the program ships it.
std::string message_table_text() {
  std::string text = "# list benchmark\r\n";
  for (int n = 0; n <= 317; ++n) {
    char line[64];
    if (n == 22) {
      std::snprintf(line, sizeof line, "%04d \"[%%s] %%d/%%d\"\r\n", n);
    } else {
      std::snprintf(line, sizeof line, "%04d \"m%d\"\r\n", n, n);
    }
    text += line;
  }
  return text;
}

bool write_file(const std::string& path, const std::string& bytes) {
  dos::File file = dos::File::open_write(path, dos::Mode::kBinary);
  return file.ok() && file.write(bytes) && file.close();
}

bool write_index(const std::string& path, int count) {
  std::string bytes;
  bytes.reserve(size_t(count) * korvan::store::kIndexRecordSize);
  for (int k = 1; k <= count; ++k) {
    char date[16];
    std::snprintf(date, sizeof date, "%2d Jan 09:03", k % 28 + 1);
    bytes += korvan::testing::index_bytes(korvan::testing::index_record(
        (k % 7 == 0) ? '*' : '-', date, "sender " + std::to_string(k % 1000),
        "subject of message " + std::to_string(k % 100000), uint32_t(1000 + k % 5000)));
  }
  return write_file(path, bytes);
}

// Shows the list of `folder` once (the first list of a run: its last
// page) and leaves it with ESC. False when the page was not the expected one.
bool show_page(console::FakeConsole& fake, const char* folder, int count) {
  korvan::reset_message_list_state();
  fake.type("\x1b");
  korvan::Selection s = korvan::page_message_list(folder, folder, "", "> ", "head", 0);
  std::string out = fake.take_output();
  return s.first == korvan::command_code::kEsc &&
         out.find(std::to_string(count) + "|") != std::string::npos;
}

// Mean seconds per call of one batch.
double time_batch(console::FakeConsole& fake, const char* folder, int count, bool* ok) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCallsPerBatch; ++i) *ok = show_page(fake, folder, count) && *ok;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() / kCallsPerBatch;
}

}  // namespace

int main() {
  std::string home = (std::filesystem::temp_directory_path() / "korvan-list-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) {
    std::perror("list_bench: mkdtemp");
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
  if (!write_file(home + "/rc/string.rc", message_table_text()) || !korvan::init_paths() ||
      !korvan::load_message_table()) {
    std::fprintf(stderr, "list_bench: cannot set up the home %s\n", home.c_str());
  } else if (!write_index(home + "/mailbox/small.idx", kSmallFolder) ||
             !write_index(home + "/mailbox/large.idx", kLargeFolder)) {
    std::fprintf(stderr, "list_bench: cannot write the index files\n");
  } else {
    korvan::set_default_settings(korvan::g_settings);
    korvan::g_settings.screen_lines = 25;
    bool ok = true;
    // The first batches warm up the page cache and the allocator. Batches
    // of the two folders alternate so that a load change on the machine
    // touches both; the fastest batch of each counts.
    time_batch(fake, "small", kSmallFolder, &ok);
    time_batch(fake, "large", kLargeFolder, &ok);
    double small = 1e9, large = 1e9;
    for (int b = 0; b < kBatches; ++b) {
      small = std::min(small, time_batch(fake, "small", kSmallFolder, &ok));
      large = std::min(large, time_batch(fake, "large", kLargeFolder, &ok));
    }
    double ratio = large / small;
    std::printf("list page, %6d messages: %8.2f us\n", kSmallFolder, small * 1e6);
    std::printf("list page, %6d messages: %8.2f us\n", kLargeFolder, large * 1e6);
    std::printf("ratio large/small: %.3f (limit %.1f)\n", ratio, kLimit);
    if (!ok) {
      std::fprintf(stderr, "list_bench: a list did not show the expected page\n");
    } else {
      status = ratio > kLimit ? 1 : 0;
    }
  }
  console::set_backend(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
