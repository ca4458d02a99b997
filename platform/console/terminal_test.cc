// The real terminal, seen from outside: a probe program runs in a
// pseudo-terminal (or on pipes) and is driven through the other side. Every
// wait is bounded, so a wrong program fails the test instead of hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using std::string_literals::operator""s;

constexpr int kWaitMs = 5000;

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class Probe {
 public:
  ~Probe() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, in_, slave_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Runs the probe with a pseudo-terminal as its controlling terminal.
  bool start_in_pty(const char* cjkwide = nullptr) {
    int master = -1;
    if (openpty(&master, &slave_, nullptr, nullptr, nullptr) != 0) return false;
    tcgetattr(slave_, &before_);
    pid_ = fork();
    if (pid_ == 0) {
      close(master);
      login_tty(slave_);
      exec_probe(cjkwide);
    }
    out_ = in_ = master;
    return pid_ > 0;
  }

  // Runs the probe on two pipes. With `output_closed` nobody reads its
  // output from the start: closed before the fork, the probe's first write
  // fails however soon it comes.
  bool start_on_pipes(bool output_closed = false) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return false;
    if (output_closed) {
      close(from_child[0]);
      from_child[0] = -1;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
        if (fd >= 0) close(fd);
      }
      exec_probe(nullptr);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    return pid_ > 0;
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(write(in_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // Reads until `needle` has been seen; returns everything read up to and
  // including it (all that came, on time-out or end of output).
  std::string read_until(const std::string& needle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      size_t at = seen_.find(needle);
      if (at != std::string::npos) {
        std::string got = seen_.substr(0, at + needle.size());
        seen_.erase(0, at + needle.size());
        return got;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count());
      struct pollfd p = {out_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) break;
      char buf[512];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      seen_.append(buf, size_t(n));
    }
    std::string got;
    got.swap(seen_);
    return got;
  }

  // The exit status, or -1 when the probe did not end in time (it is then
  // killed) or ended by a signal.
  int wait_exit() {
    for (int waited = 0; waited < kWaitMs; waited += 10) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // Closes the side the probe reads from: a hang-up for a pseudo-terminal,
  // the end of input for a pipe.
  void close_input() {
    if (in_ == out_) out_ = -1;
    close(in_);
    in_ = -1;
  }

  bool settings_restored() {
    termios after;
    return tcgetattr(slave_, &after) == 0 && same_settings(before_, after);
  }

  pid_t pid() const { return pid_; }

 private:
  [[noreturn]] static void exec_probe(const char* cjkwide) {
    setenv("LC_ALL", "C.UTF-8", 1);
    if (cjkwide) {
      setenv("KORVAN_CJKWIDE", cjkwide, 1);
    } else {
      unsetenv("KORVAN_CJKWIDE");
    }
    execl(KORVAN_CONSOLE_PROBE, KORVAN_CONSOLE_PROBE, static_cast<char*>(nullptr));
    _exit(127);
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, slave_ = -1;
  termios before_{};
  std::string seen_;
};

TEST(TerminalTest, RawModeWhileRunningAndSettingsRestoredAfter) {
  Probe probe;
  ASSERT_TRUE(probe.start_in_pty());
  EXPECT_NE(probe.read_until("\r\n").find("ready icanon=0 echo=0 isig=0 opost=0"),
            std::string::npos);
  kill(probe.pid(), SIGINT);  // ignored
  probe.send("\x03");         // Ctrl-C is a plain key
  EXPECT_NE(probe.read_until("key 03\r\n").find("key 03"), std::string::npos);
  // Backspace, Enter, an arrow, a kanji typed in UTF-8.
  probe.send("\x7f\r\x1b[A\xe6\xbc\xa2");
  EXPECT_EQ(probe.read_until("key bf\r\n"),
            "key 08\r\nkey 0d\r\nkey 00\r\nkey 48\r\nkey 8a\r\nkey bf\r\n");
  probe.send("\x1b");  // a lone ESC arrives once the escape delay ran out
  EXPECT_EQ(probe.read_until("key 1b\r\n"), "key 1b\r\n");
  probe.send("q");
  EXPECT_EQ(probe.read_until("bye\r\n"), "bye\r\n");
  EXPECT_EQ(probe.wait_exit(), 0);
  EXPECT_TRUE(probe.settings_restored());
}

TEST(TerminalTest, SuspendGivesBackTheNormalMode) {
  Probe probe;
  ASSERT_TRUE(probe.start_in_pty());
  probe.read_until("\r\n");
  probe.send("s");
  EXPECT_NE(probe.read_until("\r\n").find("suspended icanon=1 echo=1 isig=1 opost=1"),
            std::string::npos);
  EXPECT_NE(probe.read_until("\r\n").find("resumed icanon=0 echo=0 isig=0 opost=0"),
            std::string::npos);
  probe.send("q");
  EXPECT_EQ(probe.wait_exit(), 0);
  EXPECT_TRUE(probe.settings_restored());
}

TEST(TerminalTest, SigtermEndsWithOneAndRestores) {
  Probe probe;
  ASSERT_TRUE(probe.start_in_pty());
  probe.read_until("\r\n");
  kill(probe.pid(), SIGTERM);
  EXPECT_EQ(probe.wait_exit(), 1);
  EXPECT_TRUE(probe.settings_restored());
}

TEST(TerminalTest, HangUpEndsWithOne) {
  Probe probe;
  ASSERT_TRUE(probe.start_in_pty());
  probe.read_until("\r\n");
  probe.close_input();
  EXPECT_EQ(probe.wait_exit(), 1);
}

TEST(TerminalTest, ShiftJisOutputReachesTheTerminalAsUtf8) {
  struct Row {
    const char* cjkwide;
    std::string shown;
  };
  const Row kRows[] = {
      {nullptr, "text \xe6\xbc\xa2\xe2\x97\x8b \xe3\x80\x93 end\r\n"},
      {"1", "text \xe6\xbc\xa2\xe2\x97\x8b\xe3\x80\x93 end\r\n"},
  };
  for (const Row& row : kRows) {
    Probe probe;
    ASSERT_TRUE(probe.start_in_pty(row.cjkwide));
    probe.read_until("\r\n");
    for (const char* key : {"k", "K"}) {  // byte by byte, then in one run
      probe.send(key);
      EXPECT_EQ(probe.read_until("end\r\n"), row.shown) << key;
    }
    probe.send("q");
    EXPECT_EQ(probe.wait_exit(), 0);
  }
}

TEST(TerminalTest, PipedKeysAreDecodedAndEndOfInputEndsWithOne) {
  Probe probe;
  ASSERT_TRUE(probe.start_on_pipes());
  EXPECT_EQ(probe.read_until("\r\n"), "ready notty\r\n");
  probe.send("a\n\r\n\x1b[B\x1b");
  probe.close_input();
  // Every key before the end is delivered, the lone ESC last.
  EXPECT_EQ(probe.read_until("key 1b\r\n"),
            "key 61\r\nkey 0d\r\nkey 0d\r\nkey 00\r\nkey 50\r\nkey 1b\r\n");
  EXPECT_EQ(probe.wait_exit(), 1);
}

TEST(TerminalTest, FailedOutputEndsWithOneAtTheNextKeyWait) {
  Probe probe;
  ASSERT_TRUE(probe.start_on_pipes(true));  // the "ready" line cannot be written
  // Input stays open: without the lost-terminal rule the probe would wait
  // for a key for ever.
  EXPECT_EQ(probe.wait_exit(), 1);
}

}  // namespace
