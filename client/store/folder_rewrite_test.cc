#include "client/store/folder_rewrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/store/records.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/fs.h"
#include "platform/dos/test_dir.h"

namespace korvan::store {
namespace {

std::string sep(int n) {
  return "$$$Korvan$$$ Mon,  5 Jan  9 08:03:0" + std::to_string(n % 10) + "\r\n";
}

struct Split {
  SplitResult result;
  std::string kept, moved;
  SplitCounts counts;
};

Split run_split(const std::string& data, int first, int last, bool after_text = false) {
  dos::testing::TempDir dir;
  dos::testing::write_bytes(dir / "in", data);
  dos::File in = dos::File::open_read(dir / "in", dos::Mode::kBinary);
  dos::File kept = dos::File::open_write(dir / "kept", dos::Mode::kBinary);
  dos::File moved = dos::File::open_write(dir / "moved", dos::Mode::kBinary);
  Split s;
  s.result = split_data(in, first, last, kept, moved, after_text, &s.counts);
  kept.close();
  moved.close();
  s.kept = dos::testing::read_bytes(dir / "kept");
  s.moved = dos::testing::read_bytes(dir / "moved");
  return s;
}

TEST(SplitData, RoutesWholeMessagesByteForByte) {
  // Text before the first separator, a bare LF, an escaped prefix and a
  // prefix in the tail of a long line all stay where they are.
  const std::string m1 = sep(1) + "one\r\n";
  const std::string m2 = sep(2) + " $$$Korvan$$$ escaped\r\nbare lf\n";
  const std::string m3 = sep(3) + std::string(1200, 'x') + "$$$Korvan$$$ no\r\n";
  const std::string m4 = sep(4) + "four\r\n";
  const std::string pre = "before any message\r\n";
  const Split s = run_split(pre + m1 + m2 + m3 + m4, 2, 3);
  EXPECT_EQ(s.result, SplitResult::kOk);
  EXPECT_EQ(s.kept, pre + m1 + m4);
  EXPECT_EQ(s.moved, m2 + m3);
  EXPECT_EQ(s.counts.messages, 4);
}

TEST(SplitData, RangeBeyondTheEndAndLineEnds) {
  const std::string m1 = sep(1) + "one\r\n";
  const std::string m2 = sep(2) + "no line end";
  Split s = run_split(m1 + m2, 2, 9);
  EXPECT_EQ(s.kept, m1);
  EXPECT_EQ(s.moved, m2 + "\r\n");  // the moved part always ends a line
  s = run_split(m1 + m2, 1, 1, /*after_text=*/true);
  EXPECT_EQ(s.moved, "\r\n" + m1);  // and begins one in the target
  EXPECT_EQ(s.kept, m2);
  s = run_split(m1, 5, 6, true);
  EXPECT_EQ(s.moved, "");  // nothing moved: the target is not touched
  EXPECT_EQ(s.kept, m1);
}

TEST(SplitData, SeparatorAcrossTheReadBoundary) {
  // Separators at every offset around the 128 KiB read size.
  // Separators, and prefixes inside a line, at every offset around the
  // 128 KiB read size; the filler is plain text or all '$'.
  const size_t read_size = size_t{128} * 1024;
  for (char filler : {'a', '$'}) {
    for (size_t shift = 0; shift < 16; ++shift) {
      const std::string head =
          sep(1) + std::string(read_size - sep(1).size() - 8 + shift, filler) + "\r\n";
      const std::string m2 = sep(2) + "two $$$Korvan$$$\r\n";
      const Split s = run_split(head + m2 + sep(3), 2, 2);
      EXPECT_EQ(s.kept, head + sep(3)) << filler << shift;
      EXPECT_EQ(s.moved, m2) << filler << shift;
      EXPECT_EQ(s.counts.messages, 3) << filler << shift;
    }
  }
}

TEST(SplitData, RefusesTextBehindCtrlZ) {
  const std::string m1 = sep(1) + "one\r\n";
  EXPECT_EQ(run_split(m1 + "\x1A" + sep(2) + "hidden\r\n", 1, 1).result,
            SplitResult::kTextAfterCtrlZ);
  // A closing DOS end mark hides nothing: it is dropped.
  const Split s = run_split(m1 + sep(2) + "two\r\n\x1A", 2, 2);
  EXPECT_EQ(s.result, SplitResult::kOk);
  EXPECT_EQ(s.moved, sep(2) + "two\r\n");
}

TEST(SplitIndex, WholeRecordsOnlyAndShortTailDropped) {
  dos::testing::TempDir dir;
  std::string idx;
  for (int i = 1; i <= 4; ++i) idx += std::string(kIndexRecordSize, char('0' + i));
  dos::testing::write_bytes(dir / "in", idx + "partial");
  dos::File in = dos::File::open_read(dir / "in", dos::Mode::kBinary);
  dos::File kept = dos::File::open_write(dir / "kept", dos::Mode::kBinary);
  dos::File moved = dos::File::open_write(dir / "moved", dos::Mode::kBinary);
  EXPECT_EQ(split_index(in, 2, 3, kept, moved), SplitResult::kOk);
  kept.close();
  moved.close();
  EXPECT_EQ(dos::testing::read_bytes(dir / "kept"), idx.substr(0, 76) + idx.substr(228, 76));
  EXPECT_EQ(dos::testing::read_bytes(dir / "moved"), idx.substr(76, 152));
}

TEST(FolderCount, UpdatesTheMatchingRecordOnly) {
  dos::testing::TempDir dir;
  const std::string table =
      korvan::testing::table_bytes({korvan::testing::folder_record("mbox0000", "t", 3),
                                    korvan::testing::folder_record("MBOX0001", "t", 3),
                                    korvan::testing::folder_record("mbox0002", "t", 3)});
  dos::testing::write_bytes(dir / "mbox.tbl", table);
  EXPECT_EQ(update_folder_count(dir / "mbox.tbl", "mbox0001", 70000), dos::Status::kOk);
  EXPECT_EQ(update_folder_count(dir / "mbox.tbl", "mbox0009", 1), dos::Status::kNotFound);
  const std::string after = dos::testing::read_bytes(dir / "mbox.tbl");
  ASSERT_EQ(after.size(), table.size());
  EXPECT_EQ(korvan::testing::decode_table(after).at(1).count, 0xFFFF);
  EXPECT_EQ(after.substr(0, 52), table.substr(0, 52));
  EXPECT_EQ(after.substr(54), table.substr(54));
}

TEST(Recovery, FinishesOnlyAMoveStoppedBetweenItsRenames) {
  dos::testing::TempDir dir;
  const FolderPaths f{dir / "inbox", dir / "inbox.idx"};
  dos::testing::write_bytes(f.data, sep(1) + "kept\r\n");
  dos::testing::write_bytes(f.index, std::string(2 * kIndexRecordSize, 'o'));
  EXPECT_EQ(finish_interrupted_move(f), Recovery::kClean);

  // A work data file alone is nobody's move and stays.
  dos::testing::write_bytes(data_work_path(f.data), "x");
  EXPECT_EQ(finish_interrupted_move(f), Recovery::kClean);
  EXPECT_EQ(dos::testing::read_bytes(data_work_path(f.data)), "x");

  // Both work files: the move never committed, the folder is whole and the
  // spare copies go.
  dos::testing::write_bytes(index_work_path(f.data), std::string(kIndexRecordSize, 'n'));
  EXPECT_EQ(finish_interrupted_move(f), Recovery::kDiscarded);
  EXPECT_FALSE(dos::name_exists(data_work_path(f.data)));
  EXPECT_FALSE(dos::name_exists(index_work_path(f.data)));
  EXPECT_EQ(dos::testing::read_bytes(f.data), sep(1) + "kept\r\n");
  EXPECT_EQ(dos::testing::read_bytes(f.index), std::string(2 * kIndexRecordSize, 'o'));

  // Only the work index, one record for the one message: it is put in place.
  dos::testing::write_bytes(index_work_path(f.data), std::string(kIndexRecordSize, 'n'));
  EXPECT_EQ(finish_interrupted_move(f), Recovery::kFinished);
  EXPECT_EQ(dos::testing::read_bytes(f.index), std::string(kIndexRecordSize, 'n'));
  EXPECT_FALSE(dos::name_exists(index_work_path(f.data)));

  // A work index that does not fit the data file is not trusted.
  dos::testing::write_bytes(index_work_path(f.data), std::string(3 * kIndexRecordSize, 'w'));
  EXPECT_EQ(finish_interrupted_move(f), Recovery::kLeftover);
  EXPECT_EQ(dos::testing::read_bytes(f.index), std::string(kIndexRecordSize, 'n'));
}

}  // namespace
}  // namespace korvan::store
