// vantel's output read back by two independent decoders: python3's email
// package (modern policy) and nkf. Each must give the subject as written
// (half-width katakana as their full-width forms), and the rewritten
// header must be 7-bit with every Subject: line within 76 columns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/test_dir.h"

extern char** environ;

namespace {

using dos::testing::read_bytes;
using dos::testing::write_bytes;

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kNkf[] = "/usr/bin/nkf";

// Prints the Subject: and From: of the header file named by argv[1] (its
// first line, the store's separator, is not a header line), UTF-8, one per line.
constexpr char kPythonScript[] = R"(
import sys, email, email.policy
data = open(sys.argv[1], 'rb').read().split(b'\r\n', 1)[1]
m = email.message_from_bytes(data, policy=email.policy.default)
out = str(m['Subject']) + '\n' + str(m['From']) + '\n'
sys.stdout.buffer.write(out.encode('utf-8'))
)";

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs argv with standard input from `input` (or /dev/null) and returns its
// exit status and standard output.
RunResult run(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
  RunResult result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) result.out.append(buf, size_t(n));
  close(pipe_fds[0]);
  if (spawned != 0) return result;
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

std::string utf8_to_cp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own failure value
  if (cd == iconv_t(-1)) return "<no iconv>";
  std::string in = utf8;
  std::string out(in.size() * 2 + 8, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == size_t(-1)) return "<unconvertible>";
  out.resize(out.size() - ol);
  return out;
}

// The Subject: field of nkf's output, its folds taken out (CR LF or LF
// removed, the blanks after it kept, as a reader unfolds).
std::string nkf_subject(const std::string& text) {
  const size_t start = text.find("\nSubject: ");
  if (start == std::string::npos) return "<no subject>";
  std::string value;
  size_t pos = start + 10;
  for (;;) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? end : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    value += line;
    if (end == std::string::npos || end + 1 >= text.size()) break;
    if (text[end + 1] != ' ' && text[end + 1] != '\t') break;
    pos = end + 1;
  }
  return value;
}

TEST(DecodeOracle, SubjectsReadBackAsWritten) {
  if (access(kPython, X_OK) != 0 || access(kNkf, X_OK) != 0) {
    GTEST_SKIP() << "needs " << kPython << " and " << kNkf;
  }
  const std::string fold(9, ' ');  // the indent a plain fold leaves in the text
  struct Case {
    const char* name;
    std::string subject;  // UTF-8, as typed
    std::string decoded;  // what a reader shows
  };
  const Case cases[] = {
      {"ascii only", "Weekly report, week 2", "Weekly report, week 2"},
      {"japanese only", "テスト", "テスト"},
      {"mixed", "Re: 会議の件 (2) について", "Re: 会議の件 (2) について"},
      {"long enough to fold",
       "【重要】来週の定例会議の議題と資料の準備について、関係者の皆様へのお知らせとお願い ok",
       "【重要】来週の定例会議の議題と資料の準備について、関係者の皆様へのお知らせとお願い ok"},
      {"long plain text", std::string(100, 'a'),
       std::string(67, 'a') + fold + std::string(33, 'a')},
      {"half-width kana", "ｶﾞｲﾄﾞ ﾃｽﾄ ok", "カ゛イト゛ テスト ok"},
  };
  dos::testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir / "header.001";
    const std::string from = utf8_to_cp932("山田 太郎 <taro@example.jp>");
    write_bytes(path, "$$$Korvan$$$ Mon,  5 Jan 26 08:03:07\r\nTo: hanako@example.jp\r\nFrom: " +
                          from + "\r\nSubject: " + utf8_to_cp932(c.subject) + "\r\n");
    ASSERT_EQ(run({KORVAN_VANTEL, path}).status, 0) << c.name;

    const std::string header = read_bytes(path);
    size_t line_start = 0;
    for (size_t i = 0; i < header.size(); ++i) {
      ASSERT_LT(static_cast<unsigned char>(header[i]), 0x80) << c.name << " at " << i;
      if (header[i] == '\n') {
        EXPECT_LE(i - 1 - line_start, 76u) << c.name;
        line_start = i + 1;
      }
    }

    const RunResult python = run({kPython, "-c", kPythonScript, path});
    ASSERT_EQ(python.status, 0) << c.name;
    EXPECT_EQ(python.out, c.decoded + "\ntaro@example.jp\n") << c.name;
    const RunResult nkf = run({kNkf, "-w", "-m"}, path);
    ASSERT_EQ(nkf.status, 0) << c.name;
    EXPECT_EQ(nkf_subject(nkf.out), c.decoded) << c.name << "\n" << nkf.out;
  }
}

}  // namespace
