/*
 * Runs one script of file operations twice, first in a directory on disk and then in one served
 * from memory, and compares the logs, so the disk itself supplies the expected values. Two further
 * tests cover what that comparison leaves out: removing a whole tree, an injected write failure,
 * and the return to the host. The served directory is process-wide state, so each test pairs
 * serve() with a later stop(). Fault steps are shared too, and are reset where a count or an armed
 * fault could carry over.
 */
#include "platform/dos/memory_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/dos/fault.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "platform/dos/test_dir.h"

namespace dos {
namespace {

using testing::TempDir;

// What the layer's calls show of a sequence of file operations in `dir`,
// one line per observation: the same on a disk and in memory.
std::string transcript(const std::string& dir) {
  std::string out;
  auto note = [&](const std::string& what, auto value) {
    out += what + "=" + std::to_string(value) + "\n";
  };
  // Starts this run's count of fault steps afresh, so that the "steps" note at the end is
  // comparable between the two runs.
  fault::reset();
  note("mkdir", make_directory(dir + "/box"));
  note("mkdir again", make_directory(dir + "/box"));
  note("mkdir under missing", make_directory(dir + "/none/box"));
  {
    File f = File::open_write(dir + "/box/a.txt", Mode::kText);
    note("write", f.write("one\ntwo\n"));
    note("close", f.close());
  }
  // Eight characters were written, two of them line feeds, so with CR LF the file holds ten bytes.
  note("size", file_size64(dir + "/box/a.txt"));  // CR LF on disk
  {
    File f = File::open_read(dir + "/box/a.txt", Mode::kText);
    char line[16];
    note("line", f.read_line(line, sizeof line));
    out += line;
    note("binary size", File::open_read(dir + "/box/a.txt", Mode::kBinary).size());
  }
  {
    File source = File::open_read(dir + "/box/a.txt", Mode::kBinary);
    File copy = File::open_write(dir + "/box/c.txt", Mode::kBinary);
    // The range ends at 5 + 4 = 9, inside the ten bytes of a.txt; the next one reaches 18 and runs
    // past them.
    note("copy", copy.write("<") && copy.copy_from(source, 5, 4) && copy.write(">"));
    note("copy past the end", copy.copy_from(source, 8, 10));
    copy.close();
    File back = File::open_read(dir + "/box/c.txt", Mode::kBinary);
    // Sixteen zeroed bytes with at most fifteen read leave a terminator for the string built from
    // them.
    char bytes[16] = {};
    note("copied", back.read(bytes, sizeof bytes - 1));
    out += std::string(bytes) + "\n";
  }
  note("append", append_with_rollback(dir + "/box/a.txt", "three\n", Mode::kText));
  // Two records of ten bytes give r.idx the 20 bytes that unchanged(20) asks about further down.
  note("record", append_record(dir + "/box/r.idx", "0123456789", 10));
  note("record", append_record(dir + "/box/r.idx", "abcdefghij", 10));
  note("replaced", write_file_replacing(dir + "/box/t.tbl", "table", 5, Mode::kBinary));
  note("exclusive", File::create_exclusive(dir + "/box/t.tbl", Mode::kBinary).error() == EEXIST);
  note("missing", static_cast<int>(File::open_read(dir + "/box/no", Mode::kBinary).status()));
  note("under a file", static_cast<int>(file_info(dir + "/box/a.txt/x").status));
  note("a dir read", File::open_read(dir + "/box", Mode::kBinary).error() == EISDIR);
  // Names are logged in the order they are returned, so both runs must agree on the order as well
  // as on the set.
  for (const std::string& name : find_files(dir + "/box", "*.*")) out += name + "\n";
  note("find idx", find_files(dir + "/box", "*.idx").size());

  // An open file keeps its bytes after its name is gone; a link is the same file.
  File kept = File::open_update(dir + "/box/r.idx");
  // Asked three times of the same open file: with its name in place, with only the link left, and
  // with no name at all.
  note("unchanged", kept.unchanged(20));
  note("link", link_file(dir + "/box/r.idx", dir + "/box/r2.idx"));
  note("same", same_file(dir + "/box/r.idx", dir + "/box/r2.idx"));
  note("remove", remove_file(dir + "/box/r.idx"));
  note("remove again", remove_file(dir + "/box/r.idx"));
  note("still linked", kept.unchanged(20));
  note("remove link", remove_file(dir + "/box/r2.idx"));
  note("unlinked", kept.unchanged(20));
  char bytes[8] = {};
  note("read unlinked", kept.read(bytes, 4));
  out += std::string(bytes) + "\n";
  note("truncate", truncate_file(dir + "/box/a.txt", 3));
  note("truncated", file_size64(dir + "/box/a.txt"));

  // Clock values differ from run to run, so only the outcome of comparing two times goes into the
  // log.
  const timespec before = file_info(dir + "/box/a.txt").mtime;
  note("rewrite", append_with_rollback(dir + "/box/t.tbl", "x", Mode::kBinary));
  // Negating "later" accepts equal times, which a disk with a coarse clock can give to two changes
  // made close together.
  note("not older", !mtime_later(before, file_info(dir + "/box/t.tbl").mtime));
  note("set mtime", set_mtime(dir + "/box/t.tbl", before));
  note("not newer", mtime_later(file_info(dir + "/box/t.tbl").mtime, before));

  // A directory moves with everything in it (not with a name that only
  // starts the same).
  note("sibling", append_with_rollback(dir + "/box.1", "s", Mode::kBinary));
  // In byte order "box.1" sorts between "box" and "box/a.txt", so a move that picked names by bare
  // prefix would show up here.
  note("rename dir", rename_file(dir + "/box", dir + "/moved"));
  note("sibling stays", file_size64(dir + "/box.1"));
  // Six bytes: the five of "table" and the "x" appended since.
  note("moved file", file_size64(dir + "/moved/t.tbl"));
  note("old gone", name_exists(dir + "/box/t.tbl"));
  note("is dir", is_directory(dir + "/moved"));
  // A file moves alone, to a new name or over another file, never over a directory.
  note("file to new", rename_file(dir + "/moved/t.tbl", dir + "/moved/u.tbl"));
  note("new name", file_size64(dir + "/moved/u.tbl"));
  note("old name", name_exists(dir + "/moved/t.tbl"));
  note("file over file", rename_file(dir + "/moved/u.tbl", dir + "/box.1"));
  // The target held one byte before the rename, so a size of six shows that the source's content
  // took its place.
  note("replaced", file_size64(dir + "/box.1"));
  note("source gone", name_exists(dir + "/moved/u.tbl"));
  note("file over dir", rename_file(dir + "/box.1", dir + "/moved"));
  note("file stays", file_size64(dir + "/box.1"));
  for (const std::string& name : find_files(dir + "/moved", "*")) out += name + "\n";

  // Relative paths from the current directory.
  const std::string started = current_directory();
  // From here relative names depend on the current directory; the one saved above is restored
  // before the end, so the second run starts where the first did.
  note("cd", change_directory(dir));
  // Logged as a comparison because the path itself differs between the two runs.
  note("cwd", current_directory() == dir);
  note("relative", append_with_rollback("rel.txt", "abc", Mode::kBinary));
  note("absolute", file_size64(dir + "/rel.txt"));
  note("dotted", file_size64("./moved//../rel.txt"));
  note("dotted dir", is_directory("moved/./"));
  // ".." goes back only from a directory that is there.
  note("up from missing", static_cast<int>(file_info("a:/..").status));
  note("up from missing dir", is_directory("a:/.."));
  // Folding "none/.." away as text would find rel.txt, which exists; a lookup that goes step by
  // step stops at the missing directory.
  note("through missing", static_cast<int>(file_info("none/../rel.txt").status));
  note("up from a file", file_info("rel.txt/..").status == Status::kOk);
  note("dot after a file", is_directory("rel.txt/."));
  note("mkdir through missing", make_directory("none/../made"));
  note("made", name_exists("made"));
  note("cd back", change_directory(started));
  note("relative gone", name_exists("rel.txt"));
  note("free space", free_space(dir).status == Status::kOk);
  // Equal counts mean that a fault armed for step N falls after the same number of steps on disk
  // and in memory.
  note("steps", fault::steps());
  return out;
}

// The disk run comes first, while nothing is served. Its log can be compared with the other
// because directory paths are never written into it.
TEST(MemoryFilesTest, BehaveAsOnDiskAndLeaveNothingThere) {
  TempDir disk;
  TempDir host;
  const std::string on_disk = transcript(disk.path());
  memory_files::serve(host.path());
  ASSERT_TRUE(memory_files::serving());
  std::string in_memory = transcript(host.path());
  memory_files::stop();
  EXPECT_EQ(in_memory, on_disk);
  // std::filesystem looks at the host directly, so an operation that slipped past the memory layer
  // would leave an entry here.
  EXPECT_TRUE(std::filesystem::is_empty(host.path()));
}

// Builds two levels and a sibling whose name starts with "box", so that removal must take the
// nested file yet stop at the name boundary.
TEST(MemoryFilesTest, RemoveTreeTakesADirectoryWithItsFiles) {
  TempDir host;
  memory_files::serve(host.path());
  ASSERT_TRUE(make_directory(host / "box") && make_directory(host / "box/in"));
  ASSERT_TRUE(append_with_rollback(host / "box/in/f", "x", Mode::kBinary));
  ASSERT_TRUE(append_with_rollback(host / "box.1", "y", Mode::kBinary));
  EXPECT_TRUE(memory_files::remove_tree(host / "box"));
  EXPECT_FALSE(name_exists(host / "box/in/f") || name_exists(host / "box"));
  EXPECT_TRUE(name_exists(host / "box.1"));
  EXPECT_FALSE(memory_files::remove_tree(host / "box"));
  EXPECT_FALSE(memory_files::remove_tree(host.path()));  // the served directory stays
  memory_files::stop();
}

TEST(MemoryFilesTest, FaultsHitMemoryFilesAndStopDropsThem) {
  TempDir host;
  memory_files::serve(host.path());
  fault::arm(2, fault::Action::kFail);  // the create passes, the write fails
  File f = File::open_write(host / "f", Mode::kBinary);
  // The result is ignored here because the failure is remembered: close() returns false and
  // error() still gives ENOSPC.
  f.write("data");
  EXPECT_FALSE(f.close());
  EXPECT_EQ(f.error(), ENOSPC);
  fault::reset();
  // The first step had already created the file, so its name remains although the write failed.
  EXPECT_TRUE(name_exists(host / "f"));
  // Unlike a disk's coarse clock, each change is strictly later.
  const timespec before = file_info(host / "f").mtime;
  ASSERT_TRUE(append_with_rollback(host / "f", "more", Mode::kBinary));
  EXPECT_TRUE(mtime_later(file_info(host / "f").mtime, before));
  memory_files::stop();
  EXPECT_FALSE(name_exists(host / "f"));
  // Back on the host: the same path is written to disk.
  EXPECT_TRUE(append_with_rollback(host / "f", "disk", Mode::kBinary));
  // Exactly "disk", with no "more" before it: the append began a new host file and took nothing
  // over from memory.
  EXPECT_EQ(testing::read_bytes(host / "f"), "disk");
}

}  // namespace
}  // namespace dos
