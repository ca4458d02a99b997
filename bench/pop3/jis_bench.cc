// ISO-2022-JP to Shift_JIS of a large mail-like text (100 MB by default):
// iso2022jp_to_sjis, line by line as the mail check converts, against
// `iconv -f ISO-2022-JP -t SHIFT_JIS` and `nkf -s` on the same file, in the
// same run, each from the file on disk to an output file. Goals: at least
// the speed of iconv and three times that of nkf. Prints the times and the
// ratios, and whether the three outputs agree; exits with 1 when a goal is
// missed or the outputs differ.
//
//   jis_bench [MEGABYTES] [WORK_DIRECTORY]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/code_conversion.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 3;

// Mail-like lines: ASCII words and runs of kana and level-1 kanji (codes
// that every converter defines), each run closed with ESC ( B, CR LF ends.
std::string make_text(size_t bytes) {
  std::mt19937 rng(1997);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static const char* kWords[] = {"Korvan", "POP3", "mail", "2026", "OK", "test", "(03)", "#12"};
  std::string out;
  out.reserve(bytes + 200);
  while (out.size() < bytes) {
    const int runs = pick(1, 3);
    for (int r = 0; r < runs; ++r) {
      out += kWords[pick(0, 7)];
      out += ' ';
      out += "\x1b$B";
      const int chars = pick(4, 18);
      for (int c = 0; c < chars; ++c) {
        const int kind = pick(0, 9);
        int row, cell;
        if (kind < 4) {
          row = 0x24, cell = pick(0x21, 0x73);  // hiragana
        } else if (kind < 5) {
          row = 0x25, cell = pick(0x21, 0x76);  // katakana
        } else if (kind < 6) {
          row = 0x21, cell = pick(0x22, 0x23);  // 、。
        } else {
          row = pick(0x30, 0x4E), cell = pick(0x21, 0x7E);  // kanji
        }
        out += char(row);
        out += char(cell);
      }
      out += "\x1b(B";
      if (r + 1 < runs) out += ' ';
    }
    out += "\r\n";
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) std::exit(2);
  std::fclose(in);
  return bytes;
}

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out.flush());
}

// Ours: read the file, convert each line on its own, write the result.
double convert_ours(const fs::path& in_path, const fs::path& out_path) {
  const auto t0 = Clock::now();
  const std::string text = read_file(in_path);
  FILE* out = std::fopen(out_path.c_str(), "wb");
  if (out == nullptr) std::exit(2);
  std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
  const std::string_view view(text);
  size_t start = 0;
  std::string line;  // one buffer for every line, as the mail check keeps it
  while (start < view.size()) {
    size_t lf = view.find('\n', start);
    const size_t end = lf == std::string_view::npos ? view.size() : lf + 1;
    korvan::iso2022jp_to_sjis(view.substr(start, end - start), &line);
    std::fwrite(line.data(), 1, line.size(), out);
    start = end;
  }
  if (std::fclose(out) != 0) std::exit(2);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A peer program: `argv` with the input file as its last argument, its
// standard output to `out_path`.
double run_peer(std::vector<std::string> argv, const fs::path& out_path) {
  const auto t0 = Clock::now();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "jis_bench: cannot run %s\n", args[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "jis_bench: %s failed\n", args[0]);
    std::exit(2);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

template <typename F>
double best_of(F run) {
  double best = 1e9;
  for (int i = 0; i < kRepetitions; ++i) best = std::min(best, run());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const fs::path dir =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "korvan-jis-bench";
  fs::create_directories(dir);
  const fs::path source = dir / "mail.jis";
  if (!write_file(source, make_text(megabytes * 1000 * 1000))) {
    std::fprintf(stderr, "jis_bench: cannot write %s\n", source.c_str());
    return 2;
  }
  const double ours = best_of([&] { return convert_ours(source, dir / "ours.sjis"); });
  const double iconv = best_of([&] {
    return run_peer({"iconv", "-f", "ISO-2022-JP", "-t", "SHIFT_JIS", source.string()},
                    dir / "iconv.sjis");
  });
  const double nkf = best_of([&] {
    return run_peer({"nkf", "-s", source.string()}, dir / "nkf.sjis");
  });

  const std::string mine = read_file(dir / "ours.sjis");
  const bool same_as_iconv = mine == read_file(dir / "iconv.sjis");
  const bool same_as_nkf = mine == read_file(dir / "nkf.sjis");
  const double mb = double(fs::file_size(source)) / 1e6;
  std::printf("ISO-2022-JP -> Shift_JIS, %.0f MB, best of %d\n", mb, kRepetitions);
  std::printf("  iso2022jp_to_sjis  %7.3f s  %7.1f MB/s\n", ours, mb / ours);
  std::printf("  iconv              %7.3f s  %7.1f MB/s   ours is %.2fx iconv (goal >= 1)\n", iconv,
              mb / iconv, iconv / ours);
  std::printf("  nkf -s             %7.3f s  %7.1f MB/s   ours is %.2fx nkf (goal >= 3)\n", nkf,
              mb / nkf, nkf / ours);
  std::printf("  output same as iconv: %s, same as nkf: %s\n", same_as_iconv ? "yes" : "NO",
              same_as_nkf ? "yes" : "NO");
  for (const char* name : {"mail.jis", "ours.sjis", "iconv.sjis", "nkf.sjis"})
    fs::remove(dir / name);
  std::error_code ec;
  fs::remove(dir, ec);  // only when it is empty
  const bool ok = same_as_iconv && same_as_nkf && iconv / ours >= 1.0 && nkf / ours >= 3.0;
  return ok ? 0 : 1;
}
