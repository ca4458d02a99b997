#include "platform/dos/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/fault.h"
#include "platform/dos/test_dir.h"

namespace dos {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

constexpr size_t kBuf = size_t{64} * 1024;  // the layer's buffer size

class FileTest : public ::testing::Test {
 protected:
  void TearDown() override { fault::reset(); }
  TempDir dir_;
};

std::vector<std::string> read_pieces(const std::string& path, Mode mode, size_t cap, bool* ctrl_z) {
  File f = File::open_read(path, mode);
  EXPECT_TRUE(f.ok());
  std::vector<char> buf(cap);
  std::vector<std::string> pieces;
  while (size_t n = f.read_line(buf.data(), cap)) {
    EXPECT_EQ(buf[n], '\0');
    EXPECT_LT(n, cap);
    pieces.emplace_back(buf.data(), n);
  }
  EXPECT_TRUE(f.at_end());
  *ctrl_z = f.ended_at_ctrl_z();
  return pieces;
}

struct ReadCase {
  const char* name;
  std::string raw;
  Mode mode;
  size_t cap;
  std::vector<std::string> pieces;
  bool ctrl_z;
};

std::string x(size_t n) { return std::string(n, 'x'); }

TEST_F(FileTest, ReadLineTranslatesAndCutsLikeDosFgets) {
  const std::vector<ReadCase> cases = {
      {"crlf", "a\r\nb\r\n", Mode::kText, 128, {"a\n", "b\n"}, false},
      {"bare lf", "a\nb\n", Mode::kText, 128, {"a\n", "b\n"}, false},
      {"lone cr", "a\rb\r\n", Mode::kText, 128, {"a\rb\n"}, false},
      {"cr cr lf", "a\r\r\n", Mode::kText, 128, {"a\r\n"}, false},
      {"cr at eof", "a\r", Mode::kText, 128, {"a\r"}, false},
      {"no final lf", "abc", Mode::kText, 128, {"abc"}, false},
      {"empty lines", "\r\n\n\r\n", Mode::kText, 128, {"\n", "\n", "\n"}, false},
      {"ctrl-z mid file", "a\r\n\032b\r\n", Mode::kText, 128, {"a\n"}, true},
      {"ctrl-z mid line", "ab\032cd", Mode::kText, 128, {"ab"}, true},
      {"ctrl-z at end", "a\r\n\032", Mode::kText, 128, {"a\n"}, true},
      {"cr then ctrl-z", "a\r\032", Mode::kText, 128, {"a\r"}, true},
      {"only ctrl-z", "\032", Mode::kText, 128, {}, true},
      {"126 + crlf, cap 128", x(126) + "\r\n", Mode::kText, 128, {x(126) + "\n"}, false},
      {"127 + crlf, cap 128", x(127) + "\r\n", Mode::kText, 128, {x(127), "\n"}, false},
      {"128 + crlf, cap 128", x(128) + "\r\n", Mode::kText, 128, {x(127), "x\n"}, false},
      {"998 + crlf, cap 1000", x(998) + "\r\n", Mode::kText, 1000, {x(998) + "\n"}, false},
      {"999 + crlf, cap 1000", x(999) + "\r\n", Mode::kText, 1000, {x(999), "\n"}, false},
      {"1000 + crlf, cap 1000", x(1000) + "\r\n", Mode::kText, 1000, {x(999), "x\n"}, false},
      {"cap 2", "ab\r\n", Mode::kText, 2, {"a", "b", "\n"}, false},
      {"crlf across buffers",
       x(kBuf - 1) + "\r\ny\r\n",
       Mode::kText,
       2 * kBuf,
       {x(kBuf - 1) + "\n", "y\n"},
       false},
      {"lone cr across buffers",
       x(kBuf - 1) + "\ry\r\n",
       Mode::kText,
       2 * kBuf,
       {x(kBuf - 1) + "\ry\n"},
       false},
      {"cr at eof after buffer",
       x(kBuf - 1) + "\r",
       Mode::kText,
       2 * kBuf,
       {x(kBuf - 1) + "\r"},
       false},
      {"ctrl-z first in buffer", x(kBuf) + "\032z", Mode::kText, 2 * kBuf, {x(kBuf)}, true},
      {"binary keeps bytes", "a\r\n\032b\rc", Mode::kBinary, 128, {"a\r\n", "\032b\rc"}, false},
      {"binary cut", x(130) + "\n", Mode::kBinary, 128, {x(127), "xxx\n"}, false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / "in.txt";
    write_bytes(path, c.raw);
    bool ctrl_z = false;
    EXPECT_EQ(read_pieces(path, c.mode, c.cap, &ctrl_z), c.pieces);
    EXPECT_EQ(ctrl_z, c.ctrl_z);

    // read() and get_byte() see the same translated stream.
    std::string expected;
    for (const std::string& p : c.pieces) expected += p;
    File f = File::open_read(path, c.mode);
    std::string got;
    char chunk[7];
    while (size_t n = f.read(chunk, sizeof chunk)) got.append(chunk, n);
    EXPECT_EQ(got, expected);
    File g = File::open_read(path, c.mode);
    std::string bytes;
    for (int b; (b = g.get_byte()) >= 0;) bytes.push_back(static_cast<char>(b));
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(g.ended_at_ctrl_z(), c.ctrl_z);
  }
}

// A small file gets a buffer no larger than it needs; what is appended to
// it after the first read still comes through whole, in more reads, with a
// CR LF that falls across two of them joined.
TEST_F(FileTest, AFileThatGrowsWhileReadIsReadWhole) {
  const std::string path = dir_ / "growing";
  write_bytes(path, "ab\r\n");
  File reader = File::open_read(path, Mode::kText);
  ASSERT_TRUE(reader.ok());
  char line[8];
  ASSERT_EQ(reader.read_line(line, sizeof line), 3u);
  EXPECT_EQ(std::string(line), "ab\n");
  // The buffer holds 512 bytes (the least it is given): the next read
  // takes bytes 4 to 515, the CR of the first CR LF the last of them.
  const std::string grown = x(512 - 1) + "\r\n" + x(3 * kBuf) + "\r\nend";
  File writer = File::open_append(path, Mode::kBinary);
  ASSERT_TRUE(writer.write(grown));
  ASSERT_TRUE(writer.close());
  std::string rest;
  char chunk[1000];
  while (size_t n = reader.read(chunk, sizeof chunk)) rest.append(chunk, n);
  EXPECT_EQ(rest, x(512 - 1) + "\n" + x(3 * kBuf) + "\nend");
}

TEST_F(FileTest, TextWriteTurnsEveryLfIntoCrLf) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string disk;
  };
  std::string many_lf(kBuf + 3, '\n');
  std::string many_crlf;
  for (size_t i = 0; i < many_lf.size(); ++i) many_crlf += "\r\n";
  std::string mixed, mixed_disk;
  for (int i = 0; i < 5000; ++i) {
    mixed += "line " + std::to_string(i) + "\n";
    mixed_disk += "line " + std::to_string(i) + "\r\n";
  }
  const std::vector<Case> cases = {
      {"lf", {"a\nb\n"}, "a\r\nb\r\n"},
      {"cr in memory stays", {"a\r\n"}, "a\r\r\n"},
      {"lone cr", {"a\rb"}, "a\rb"},
      {"split writes", {"a", "\n", "", "b\n"}, "a\r\nb\r\n"},
      {"lf run over the buffer", {many_lf}, many_crlf},
      {"many lines", {mixed}, mixed_disk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / "out.txt";
    File f = File::open_write(path, Mode::kText);
    ASSERT_TRUE(f.ok());
    for (const std::string& w : c.writes) EXPECT_TRUE(f.write(w));
    EXPECT_EQ(f.tell(), c.disk.size());
    EXPECT_TRUE(f.close());
    EXPECT_EQ(read_bytes(path), c.disk);

    std::string expected;
    for (const std::string& w : c.writes) expected += w;
    File b = File::open_write(path, Mode::kBinary);
    EXPECT_TRUE(b.write(expected));
    EXPECT_TRUE(b.close());
    EXPECT_EQ(read_bytes(path), expected);
  }
}

TEST_F(FileTest, OpenWriteTruncatesAndAppendCreates) {
  const std::string path = dir_ / "f";
  write_bytes(path, "old contents");
  File w = File::open_write(path, Mode::kBinary);
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(w.write("new"));
  EXPECT_TRUE(w.close());
  EXPECT_EQ(read_bytes(path), "new");

  const std::string fresh = dir_ / "fresh";
  for (const char* part : {"one\n", "two\n"}) {
    File a = File::open_append(fresh, Mode::kText);
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE(a.write(part));
    EXPECT_TRUE(a.close());
  }
  EXPECT_EQ(read_bytes(fresh), "one\r\ntwo\r\n");

  File missing = File::open_read(dir_ / "nope", Mode::kText);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.status(), Status::kNotFound);
  EXPECT_EQ(File::open_read(dir_ / "nope/deeper", Mode::kText).status(), Status::kNotFound);
  File is_dir = File::open_read(dir_.path(), Mode::kText);
  EXPECT_EQ(is_dir.status(), Status::kFailed);
  EXPECT_EQ(is_dir.error(), EISDIR);
  EXPECT_EQ(File::open_update(dir_ / "nope").status(), Status::kNotFound);
}

TEST_F(FileTest, UpdateReadsAndWritesInPlace) {
  const std::string path = dir_ / "records";
  write_bytes(path, "0123456789abcdefghij");
  File f = File::open_update(path);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.size(), 20u);
  char buf[4] = {};
  EXPECT_EQ(f.read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "012");
  EXPECT_EQ(f.tell(), 3u);
  // A write after a read lands where the reader stands.
  EXPECT_TRUE(f.write("XY"));
  EXPECT_EQ(f.tell(), 5u);
  EXPECT_EQ(f.get_byte(), '5');
  EXPECT_TRUE(f.seek(18));
  EXPECT_TRUE(f.write("IJKL"));
  EXPECT_EQ(f.size(), 22u);
  EXPECT_TRUE(f.seek(0));
  EXPECT_EQ(f.get_byte(), '0');
  EXPECT_TRUE(f.close());
  EXPECT_EQ(read_bytes(path), "012XY56789abcdefghIJKL");
}

TEST_F(FileTest, ExclusiveCreateRefusesAnyExistingName) {
  const std::string planted = dir_ / "planted";
  write_bytes(planted, "theirs");
  File f = File::create_exclusive(planted, Mode::kText);
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.error(), EEXIST);
  EXPECT_EQ(read_bytes(planted), "theirs");

  // A dangling symlink must not be followed into creating its target.
  const std::string link = dir_ / "link";
  const std::string target = dir_ / "target";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  File g = File::create_exclusive(link, Mode::kText);
  EXPECT_FALSE(g.ok());
  EXPECT_EQ(g.error(), EEXIST);
  EXPECT_EQ(read_bytes(target), "<missing>");

  const mode_t old_mask = ::umask(022);
  File h = File::create_exclusive(dir_ / "mine", Mode::kText);
  ::umask(old_mask);
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(h.close());
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "mine").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileTest, CreateNumberedSkipsTakenNames) {
  const std::string base = dir_ / "copymail";
  write_bytes(base + ".000", "taken");
  ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), (base + ".001").c_str()), 0);
  std::string path;
  File f = create_numbered(base, &path, Mode::kText);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(path, base + ".002");
  EXPECT_EQ(f.path(), path);
  EXPECT_TRUE(f.write("x\n"));
  EXPECT_TRUE(f.close());
  EXPECT_EQ(read_bytes(base + ".002"), "x\r\n");
  EXPECT_EQ(read_bytes(base + ".000"), "taken");

  // Another failure than EEXIST ends the search at once.
  std::string none = "unset";
  File g = create_numbered(dir_ / "no/such/dir", &none, Mode::kText);
  EXPECT_FALSE(g.ok());
  EXPECT_EQ(g.error(), ENOENT);
  EXPECT_EQ(none, "unset");
}

TEST_F(FileTest, CreateNumberedFailsWhenAllThousandAreTaken) {
  const std::string base = dir_ / "viewmsg";
  for (int n = 0; n <= 999; ++n) {
    char name[16];
    snprintf(name, sizeof name, ".%03d", n);
    write_bytes(base + name, "");
  }
  std::string path;
  File f = create_numbered(base, &path, Mode::kText);
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.error(), EEXIST);
}

// Steps of open_write + one small write + close: open, write, close.
TEST_F(FileTest, WriteFailuresAreStickyAndReportedAtClose) {
  const std::string path = dir_ / "out";
  for (uint64_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    fault::arm(k, fault::Action::kFail);
    File f = File::open_write(path, Mode::kText);
    if (k == 1) {
      EXPECT_FALSE(f.ok());
      EXPECT_EQ(f.error(), ENOSPC);
      continue;
    }
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(f.write("buffered\n"));
    EXPECT_FALSE(f.close());
    EXPECT_EQ(f.error(), ENOSPC);
  }
  fault::reset();

  // A failed write stays failed even once the disk has room again.
  File f = File::open_write(path, Mode::kBinary);
  ASSERT_TRUE(f.ok());
  fault::arm(1, fault::Action::kFail);
  EXPECT_FALSE(f.write(std::string(kBuf, 'a')));  // large: written at once
  fault::reset();
  EXPECT_TRUE(f.failed());
  EXPECT_FALSE(f.write("more"));
  EXPECT_FALSE(f.flush());
  EXPECT_FALSE(f.close());

  // A failed fsync fails the close too.
  File s = File::open_write(path, Mode::kBinary);
  EXPECT_TRUE(s.write("data"));
  fault::arm(2, fault::Action::kFail);  // 1: the write, 2: the fsync
  EXPECT_FALSE(s.sync());
  fault::reset();
  EXPECT_FALSE(s.close());
}

TEST_F(FileTest, ReplaceRenamesOverTheTarget) {
  const std::string target = dir_ / "korvan.ini";
  const std::string work = dir_ / "korvan.000";
  write_bytes(target, "old");
  write_bytes(work, "new");
  EXPECT_TRUE(replace_file(work, target));
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_EQ(read_bytes(work), "<missing>");

  // A failed rename leaves both files as they were.
  write_bytes(work, "newer");
  fault::arm(2, fault::Action::kFail);  // 1: fsync of the work file, 2: rename
  EXPECT_FALSE(replace_file(work, target));
  fault::reset();
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_EQ(read_bytes(work), "newer");

  EXPECT_FALSE(replace_file(dir_ / "missing", target));
  EXPECT_EQ(read_bytes(target), "new");
}

TEST_F(FileTest, RemoveRenameTruncate) {
  const std::string a = dir_ / "a";
  write_bytes(a, "abcdef");
  EXPECT_TRUE(truncate_file(a, 2));
  EXPECT_EQ(read_bytes(a), "ab");
  // A second name shares the bytes and is never made over a taken name.
  EXPECT_TRUE(link_file(a, dir_ / "l"));
  EXPECT_EQ(read_bytes(dir_ / "l"), "ab");
  EXPECT_FALSE(link_file(a, dir_ / "l"));
  EXPECT_FALSE(link_file(dir_ / "missing", dir_ / "m"));
  EXPECT_TRUE(rename_file(a, dir_ / "b"));
  EXPECT_EQ(read_bytes(dir_ / "b"), "ab");
  EXPECT_TRUE(remove_file(dir_ / "b"));
  EXPECT_EQ(read_bytes(dir_ / "b"), "<missing>");
  EXPECT_FALSE(remove_file(dir_ / "b"));
  EXPECT_FALSE(rename_file(dir_ / "b", dir_ / "c"));
  EXPECT_FALSE(truncate_file(dir_ / "b", 0));
}

// Counts the mutating steps of `op` when nothing fails.
template <typename Op>
uint64_t count_steps(Op op) {
  fault::reset();
  op();
  const uint64_t n = fault::steps();
  fault::reset();
  return n;
}

TEST_F(FileTest, FailedAppendLeavesTheExactOldBytes) {
  const std::string path = dir_ / "mbox0001";
  const std::string old = "From x\r\nold body\r\n";
  // Large enough for several write calls, so a failure can come after a
  // part of the append already reached the disk.
  std::string data;
  while (data.size() < 3 * kBuf) data += "a line of the new message\n";
  const uint64_t steps = count_steps([&] {
    write_bytes(path, old);
    EXPECT_TRUE(append_with_rollback(path, data, Mode::kText));
  });
  ASSERT_GE(steps, 5u);  // open, >= 3 writes, close
  for (uint64_t k = 1; k <= steps; ++k) {
    for (bool sticky : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "step " << k << (sticky ? " sticky" : ""));
      write_bytes(path, old);
      sticky ? fault::arm_sticky(k) : fault::arm(k, fault::Action::kFail);
      EXPECT_FALSE(append_with_rollback(path, data, Mode::kText));
      fault::reset();
      EXPECT_EQ(read_bytes(path), old);
    }
  }
  write_bytes(path, old);
  EXPECT_TRUE(append_with_rollback(path, "tail\n", Mode::kText));
  EXPECT_EQ(read_bytes(path), old + "tail\r\n");

  const std::string fresh = dir_ / "fresh";
  EXPECT_TRUE(append_with_rollback(fresh, "a\n", Mode::kBinary, 0600));
  EXPECT_EQ(read_bytes(fresh), "a\n");
}

TEST_F(FileTest, CopyFromTakesARangeInTheKernelOrThroughABuffer) {
  const std::string src_path = dir_ / "src";
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += char('a' + i % 26);
  write_bytes(src_path, bytes);
  File src = File::open_read(src_path, Mode::kBinary);
  ASSERT_TRUE(src.ok());
  // A plain new file (the kernel copies) and an append-mode one (refused by
  // the kernel: the buffered copy), each after bytes written before.
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append);
    const std::string path = dir_ / (append ? "appended" : "created");
    File out = append ? File::open_append(path, Mode::kBinary)
                      : File::create_exclusive(path, Mode::kBinary);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out.write("head|", 5));
    ASSERT_TRUE(out.copy_from(src, 1000, 200000));
    ASSERT_TRUE(out.write("|", 1));
    ASSERT_TRUE(out.copy_from(src, 299990, 10));
    ASSERT_TRUE(out.close());
    EXPECT_EQ(read_bytes(path), "head|" + bytes.substr(1000, 200000) + "|" + bytes.substr(299990));
  }
  // The source's own reading is left where it was.
  char first[4];
  ASSERT_EQ(src.read(first, 4), 4u);
  EXPECT_EQ(std::string(first, 4), "abcd");
  // A range past the end of the source is a failed write.
  File short_out = File::create_exclusive(dir_ / "short", Mode::kBinary);
  EXPECT_FALSE(short_out.copy_from(src, 299000, 2000));
  EXPECT_TRUE(short_out.failed());
  EXPECT_FALSE(short_out.close());
}

TEST_F(FileTest, WritePiecesGoOutInOrderAfterEarlierBytes) {
  // More pieces than one gathered write takes, some empty, of many sizes.
  std::string source;
  for (int i = 0; i < 200000; ++i) source += char('a' + i % 23);
  source[7] = '\n';
  std::vector<std::string_view> pieces;
  std::string want;
  for (size_t at = 0, n = 0; at + n <= source.size(); at += n + 3, n = (n * 7 + 5) % 97) {
    pieces.push_back(std::string_view(source).substr(at, n));
    want += source.substr(at, n);
  }
  ASSERT_GT(pieces.size(), 2048u);
  for (const Mode mode : {Mode::kBinary, Mode::kText}) {
    SCOPED_TRACE(mode == Mode::kText ? "text" : "binary");
    const std::string path = dir_ / (mode == Mode::kText ? "text" : "binary");
    File out = File::create_exclusive(path, mode);
    ASSERT_TRUE(out.write("head\n"));
    ASSERT_TRUE(out.write_pieces(pieces));
    ASSERT_TRUE(out.write("|"));
    ASSERT_TRUE(out.close());
    std::string expected = "head\n" + want + "|";
    if (mode == Mode::kText) {
      for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2)
        expected.insert(at, "\r");
    }
    EXPECT_EQ(read_bytes(path), expected);
  }
  // A failed write is sticky, as for write().
  File out = File::create_exclusive(dir_ / "full", Mode::kBinary);
  fault::arm(1, fault::Action::kFail);
  EXPECT_FALSE(out.write_pieces(pieces));
  EXPECT_TRUE(out.failed());
  EXPECT_FALSE(out.close());
}

TEST_F(FileTest, AppendRecordAlignsAndRollsBack) {
  const std::string path = dir_ / "mbox.tbl";
  const std::string rec = "RECORD-8";
  EXPECT_TRUE(append_record(path, rec.data(), rec.size()));  // created when missing
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // as the rest of the store
  EXPECT_TRUE(append_record(path, rec.data(), rec.size()));
  EXPECT_EQ(read_bytes(path), rec + rec);

  // A short tail left by an earlier failure is overwritten.
  write_bytes(path, rec + "abc");
  EXPECT_TRUE(append_record(path, rec.data(), rec.size()));
  EXPECT_EQ(read_bytes(path), rec + rec);

  const std::string old = rec + rec;
  const uint64_t steps = count_steps([&] {
    write_bytes(path, old);
    EXPECT_TRUE(append_record(path, rec.data(), rec.size()));
  });
  ASSERT_GE(steps, 3u);  // open, write, close
  for (uint64_t k = 1; k <= steps; ++k) {
    SCOPED_TRACE(k);
    write_bytes(path, old);
    fault::arm_sticky(k);
    EXPECT_FALSE(append_record(path, rec.data(), rec.size()));
    fault::reset();
    EXPECT_EQ(read_bytes(path), old);
  }
}

// Each flush of a commit costs a disk round trip: files and directories on
// one file system take the one sync of it, and a directory holding several
// renamed names is synced once.
TEST_F(FileTest, SharedSyncsCoverDirectoriesAndSyncEachDirectoryOnce) {
  ASSERT_EQ(::mkdir((dir_ / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ / "b").c_str(), 0755), 0);
  File x = File::open_write(dir_ / "a/x", Mode::kBinary);
  File y = File::open_write(dir_ / "b/y", Mode::kBinary);
  ASSERT_TRUE(x.write("x") && x.flush() && y.write("y") && y.flush());
  File* files[] = {&x, &y};
  const std::string dirs[] = {dir_ / "a", dir_ / "b"};
  EXPECT_EQ(count_steps([&] { EXPECT_TRUE(File::sync_together(files, dirs)); }), 1u);
  // The one sync failing fails every file of it.
  fault::arm(1, fault::Action::kFail);
  EXPECT_FALSE(File::sync_together(files, dirs));
  fault::reset();
  EXPECT_TRUE(x.failed() && y.failed());
  // A directory that cannot be reached is synced on its own, and fails.
  File z = File::open_write(dir_ / "a/z", Mode::kBinary);
  File* one[] = {&z};
  const std::string gone[] = {dir_ / "missing"};
  EXPECT_FALSE(File::sync_together(one, gone));

  const std::string renamed[] = {dir_ / "a/x", dir_ / "b/y", dir_ / "a/z"};
  EXPECT_EQ(count_steps([&] { EXPECT_TRUE(sync_parent_directories(renamed)); }), 2u);
  // A failed directory does not keep the others from their sync.
  fault::arm(1, fault::Action::kFail);
  EXPECT_FALSE(sync_parent_directories(renamed));
  EXPECT_EQ(fault::steps(), 2u);
  fault::reset();
}

}  // namespace
}  // namespace dos
