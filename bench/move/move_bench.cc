// Moving one message out of a large folder against `cp` of the same
// folder's data and index files followed by fsync of the copies, measured
// in the same run. A move rewrites the source through work files that it
// puts on disk before it renames them over the folder, so its peer is the
// durable copy; the goal is at most 1.2 times that for a 40 MB folder of
// 10,000 messages. Plain cp is shown too, and folders of 1,000 and 50,000
// messages show that the cost grows with the bytes kept. Exits with 1 when
// the goal's ratio is above its limit.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_cost.h"
#include "client/client_main.h"
#include "client/folder_ops.h"
#include "client/home_paths.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support/store_builder.h"
#include "platform/console/console.h"

extern char** environ;

namespace {

constexpr int kGoalMessages = 10000;
constexpr size_t kMessageBytes = 4000;  // 40 MB for the goal's folder
constexpr int kRounds = 7;
constexpr double kLimit = 1.2;

using bench::best;
using bench::Clock;
using bench::Cost;
using bench::cpu_seconds;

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
  return korvan::testing::index_bytes(
      korvan::testing::index_record('-', " 5 Jan 08:03", "sender" + std::to_string(n),
                                    "message " + std::to_string(n), uint32_t(size)));
}

std::string make_table(int messages) {
  return korvan::testing::table_bytes(
      {korvan::testing::folder_record("mbox0000", "folder mbox0000", 0),
       korvan::testing::folder_record("mbox0001", "folder mbox0001",
                                      uint16_t(std::min(messages, 65535)))});
}

// fsync of a file by its path; false when it cannot be opened or synced.
bool fsync_path(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// `cp data index dir`, spawned and waited for, and with `durable` an fsync
// of both copies and of the directory: the durable copy of the same bytes.
bool time_cp(const std::string& data, const std::string& index, const std::string& dir,
             bool durable, Cost* cost) {
  std::vector<std::string> words = {"cp", data, index, dir};
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const double cpu = cpu_seconds();
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  if (durable) {
    const std::string base = dir + "/";
    if (!fsync_path(base + std::filesystem::path(data).filename().string()) ||
        !fsync_path(base + std::filesystem::path(index).filename().string()) || !fsync_path(dir)) {
      return false;
    }
  }
  cost->wall = std::chrono::duration<double>(Clock::now() - start).count();
  cost->cpu = cpu_seconds() - cpu;
  return true;
}

struct Row {
  int messages;
  size_t bytes;
  Cost cp, durable_cp, move;
};

// One folder size: the best of `rounds` rounds of each contender.
bool measure(const std::string& home, int messages, int rounds, console::FakeConsole& console,
             Row* row) {
  namespace fs = std::filesystem;
  std::string data, index;
  data.reserve(size_t(messages) * kMessageBytes);
  for (int n = 1; n <= messages; ++n) {
    const std::string m = make_message(n);
    data += m;
    index += make_record(n, m.size());
  }
  const std::string src_data = home + "/mailbox/mbox0001";
  const std::string src_index = src_data + ".idx";
  const std::string dst_data = home + "/mailbox/mbox0000";
  const std::string dst_index = dst_data + ".idx";
  row->messages = messages;
  row->bytes = data.size() + index.size();

  std::vector<Cost> cp_costs, durable_costs, move_costs;
  for (int round = 0; round < rounds; ++round) {
    write_file(src_data, data);
    write_file(src_index, index);
    fs::remove(dst_data);
    fs::remove(dst_index);
    write_file(home + "/mailbox/mbox.tbl", make_table(messages));
    sync();

    for (bool durable : {false, true}) {
      Cost c;
      if (!time_cp(src_data, src_index, home + "/copy", durable, &c)) {
        std::fprintf(stderr, "move_bench: cp failed\n");
        return false;
      }
      (durable ? durable_costs : cp_costs).push_back(c);
      fs::remove(home + "/copy/mbox0001");
      fs::remove(home + "/copy/mbox0001.idx");
      sync();
    }

    int moved = 0;
    Cost mv;
    bench::measure(
        [&] {
          moved = korvan::move_messages("mbox0001", messages / 2, messages / 2, "mbox0000");
          return true;
        },
        &mv);
    if (moved != 1 || fs::file_size(src_index) != index.size() - korvan::store::kIndexRecordSize) {
      std::fprintf(stderr, "move_bench: the move failed: %s\n", console.take_output().c_str());
      return false;
    }
    move_costs.push_back(mv);
  }
  row->cp = best(cp_costs);
  row->durable_cp = best(durable_costs);
  row->move = best(move_costs);
  return true;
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

  struct Size {
    int messages;
    int rounds;
  };
  const Size sizes[] = {{1000, kRounds}, {kGoalMessages, kRounds}, {50000, 3}};
  std::printf("one message moved out of the middle; best of the rounds, ms (CPU ms)\n");
  std::printf("%8s %8s %16s %16s %16s %8s %8s\n", "messages", "MB", "cp", "cp+fsync", "move", "/cp",
              "/durable");
  double goal_ratio = 0;
  for (const Size& size : sizes) {
    Row row;
    if (!measure(home, size.messages, size.rounds, console, &row)) {
      fs::remove_all(home);
      return 1;
    }
    const double ratio = row.move.wall / row.durable_cp.wall;
    if (size.messages == kGoalMessages) goal_ratio = ratio;
    std::printf("%8d %8.1f %8.1f (%5.1f) %8.1f (%5.1f) %8.1f (%5.1f) %8.2f %8.2f\n", row.messages,
                double(row.bytes) / 1e6, row.cp.wall * 1e3, row.cp.cpu * 1e3,
                row.durable_cp.wall * 1e3, row.durable_cp.cpu * 1e3, row.move.wall * 1e3,
                row.move.cpu * 1e3, row.move.wall / row.cp.wall, ratio);
  }
  fs::remove_all(home);
  std::printf("goal: %d messages at most %.1f times cp+fsync: %.2f\n", kGoalMessages, kLimit,
              goal_ratio);
  return goal_ratio > kLimit ? 1 : 0;
}
