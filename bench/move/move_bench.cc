// Moving one message out of a 40 MB folder of 10,000 messages against `cp`
// of the same folder's data and index files, measured in the same run.
// A move rewrites the source through work files and renames them over it,
// so it cannot cost less than one copy of the folder; the goal is at most
// 1.5 times what cp takes. Exits with 1 when the ratio is above that.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/client_main.h"
#include "client/folder_ops.h"
#include "client/home_paths.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "platform/console/console.h"

extern char** environ;

namespace {

constexpr int kMessages = 10000;
constexpr size_t kMessageBytes = 4000;  // 40 MB in all
constexpr int kMovedMessage = 5000;
constexpr int kRepetitions = 9;
constexpr double kLimit = 1.5;

using Clock = std::chrono::steady_clock;

std::string message_table_text() {
  std::string text = "# move benchmark\r\n";
  for (int n = 0; n <= 317; ++n) {
    char line[32];
    std::snprintf(line, sizeof line, "%04d \"m%d\"\r\n", n, n);
    text += line;
  }
  return text;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// One message of about kMessageBytes: separator, header, blank line, body
// lines of 70 characters.
std::string make_message(int n) {
  char head[256];
  std::snprintf(head, sizeof head,
                "$$$Korvan$$$ Mon,  5 Jan  9 08:03:07\r\nFrom: sender%d@example.jp\r\n"
                "Subject: message %d\r\nDate: Mon, 5 Jan 2009 08:03:07 +0900\r\n\r\n",
                n, n);
  std::string m = head;
  std::string line(70, 'a' + char(n % 26));
  line += "\r\n";
  while (m.size() + line.size() <= kMessageBytes) m += line;
  return m;
}

std::string make_record(int n, size_t size) {
  korvan::store::MessageIndexRecord r;
  r.status = '-';
  std::snprintf(r.date, sizeof r.date, " 5 Jan 08:03");
  std::snprintf(r.name, sizeof r.name, "sender%d", n);
  std::snprintf(r.subject, sizeof r.subject, "message %d", n);
  r.size = uint32_t(size);
  uint8_t b[korvan::store::kIndexRecordSize];
  korvan::store::encode_index_record(r, b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

std::string make_table() {
  std::string t;
  for (const char* name : {"mbox0000", "mbox0001"}) {
    korvan::store::FolderRecord f;
    f.count = std::strcmp(name, "mbox0001") == 0 ? kMessages : 0;
    std::snprintf(f.name, sizeof f.name, "%s", name);
    std::snprintf(f.title, sizeof f.title, "folder %s", name);
    uint8_t b[korvan::store::kFolderRecordSize];
    korvan::store::encode_folder_record(f, b);
    t.append(reinterpret_cast<char*>(b), sizeof b);
  }
  return t;
}

// Seconds that `cp data index dir` takes, spawned and waited for.
double time_cp(const std::string& data, const std::string& index, const std::string& dir) {
  std::vector<std::string> words = {"cp", data, index, dir};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "korvan-move-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string home = pattern;
  fs::create_directories(home + "/rc");
  fs::create_directories(home + "/mailbox");
  fs::create_directories(home + "/copy");
  write_file(home + "/rc/string.rc", message_table_text());
  setenv("KORVAN", home.c_str(), 1);
  unsetenv("MBOX");
  unsetenv("TMP");
  console::FakeConsole console;
  console::set_backend(&console);
  if (korvan::init_paths() != 1 || korvan::load_message_table() != 1) {
    std::fprintf(stderr, "move_bench: cannot set up the home %s\n", home.c_str());
    return 1;
  }
  korvan::g_settings.option_word2 = 0;

  std::string data, index;
  data.reserve(kMessages * kMessageBytes);
  for (int n = 1; n <= kMessages; ++n) {
    const std::string m = make_message(n);
    data += m;
    index += make_record(n, m.size());
  }
  const std::string src_data = home + "/mailbox/mbox0001";
  const std::string src_index = src_data + ".idx";
  const std::string dst_data = home + "/mailbox/mbox0000";
  const std::string dst_index = dst_data + ".idx";
  std::printf("folder: %d messages, %zu bytes of data, %zu bytes of index\n", kMessages,
              data.size(), index.size());

  std::vector<double> cp_times, move_times;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    write_file(src_data, data);
    write_file(src_index, index);
    fs::remove(dst_data);
    fs::remove(dst_index);
    write_file(home + "/mailbox/mbox.tbl", make_table());
    sync();

    const double cp = time_cp(src_data, src_index, home + "/copy");
    if (cp < 0) {
      std::fprintf(stderr, "move_bench: cp failed\n");
      return 1;
    }
    fs::remove(home + "/copy/mbox0001");
    fs::remove(home + "/copy/mbox0001.idx");
    sync();

    const auto start = Clock::now();
    const int moved = korvan::move_messages("mbox0001", kMovedMessage, kMovedMessage, "mbox0000");
    const double mv = std::chrono::duration<double>(Clock::now() - start).count();
    if (moved != 1 || fs::file_size(src_index) != index.size() - korvan::store::kIndexRecordSize) {
      std::fprintf(stderr, "move_bench: the move failed: %s\n", console.take_output().c_str());
      return 1;
    }
    cp_times.push_back(cp);
    move_times.push_back(mv);
    std::printf("run %d: cp %.1f ms, move %.1f ms\n", rep + 1, cp * 1e3, mv * 1e3);
  }
  fs::remove_all(home);

  const double cp = median(cp_times), mv = median(move_times);
  const double ratio = mv / cp;
  std::printf("median: cp %.1f ms, move %.1f ms, ratio %.2f (goal <= %.1f)\n", cp * 1e3, mv * 1e3,
              ratio, kLimit);
  return ratio > kLimit ? 1 : 0;
}
