#include "client/store/store_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/store/records.h"
#include "client/test_support/store_builder.h"
#include "platform/dos/test_dir.h"

namespace korvan::store {
namespace {

using dos::testing::TempDir;
using dos::testing::write_bytes;

std::string table_bytes(std::initializer_list<const char*> names) {
  std::vector<FolderRecord> records;
  for (const char* name : names) records.push_back(korvan::testing::folder_record(name, ""));
  return korvan::testing::table_bytes(records);
}

TEST(StoreFiles, NumberedFolderFileNames) {
  EXPECT_EQ(numbered_folder_file_name(0), "mbox0000");
  EXPECT_EQ(numbered_folder_file_name(42), "mbox0042");
  EXPECT_EQ(numbered_folder_file_name(9999), "mbox9999");
  EXPECT_EQ(numbered_folder_file_name(10003), "mbox0003");
}

// A name is free only when neither the table (in any case, short last
// record ignored) nor a file of the folder directory (in any case, a
// dangling symlink too) has it.
TEST(StoreFiles, FreeFolderNameSkipsRecordsAndLeftoverFiles) {
  TempDir dir;
  const std::string prefix = dir.path() + "/";
  std::string name;

  dos::File none;  // no table at all
  ASSERT_EQ(next_free_folder_file_name(prefix, none, &name), 1);
  EXPECT_EQ(name, "mbox0000");

  write_bytes(dir / "mbox.tbl", table_bytes({"MBOX0000", "mbox0002"}) + "mbox0001");
  dos::File table = dos::File::open_read(dir / "mbox.tbl", dos::Mode::kBinary);
  ASSERT_TRUE(table.ok());
  ASSERT_EQ(next_free_folder_file_name(prefix, table, &name), 1);
  EXPECT_EQ(name, "mbox0001");

  write_bytes(dir / "MBOX0001.IDX", "");
  ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "mbox0003").c_str()), 0);
  write_bytes(dir / "Mbox0004", "");
  ASSERT_EQ(next_free_folder_file_name(prefix, table, &name), 1);
  EXPECT_EQ(name, "mbox0005");
}

}  // namespace
}  // namespace korvan::store
