// archive_reader_test.cpp -- exact and partial reads at any offset, through a window smaller than the file.
#include <string>
#include <vector>

#include "src/common/archive_file.h"
#include "src/common/archive_reader.h"
#include "test_support.h"

namespace zrvarn::test {
namespace {

constexpr size_t kWindow = 4096;

struct ReadCase {
  uint64_t offset;
  size_t size;
};

// One reader walks the reads in order, so each finds the window the one
// before it left: inside it, across its edge, as large as it, larger,
// backwards, to the end, past the end.
const std::vector<ReadCase> kReads = {
    {0, 4},     {4, 42},         {4090, 20},    {100, 4096}, {5000, 20000}, {40000, 3000},
    {1000, 30}, {50000 - 5, 5},  {50000 - 5, 6}, {50000, 1},  {60000, 10},   {123, 0},
};

TEST(ArchiveReader, ReadsTheFilesBytesAtEachOffsetExactlyOrPartly) {
  TempDir dir;
  const std::string content = RandomBytes(50000, 11);
  WriteFile(dir.path() / "in.zip", content);
  ArchiveReader exact(ArchiveFileDefinition(), dir / "in.zip", kWindow);
  ArchiveReader partial(ArchiveFileDefinition(), dir / "in.zip", kWindow);
  for (const ReadCase& read : kReads) {
    const std::string there = read.offset < content.size() ? content.substr(read.offset, read.size) : "";
    std::string bytes(read.size, '\0');
    const bool whole = exact.ReadAt(read.offset, reinterpret_cast<unsigned char*>(&bytes[0]), read.size);
    EXPECT_EQ(whole, there.size() == read.size) << read.offset << "+" << read.size;
    if (whole) {
      EXPECT_EQ(bytes, there) << read.offset << "+" << read.size;
    }
    EXPECT_FALSE(exact.outOfMemory());

    std::string some(read.size, '\0');
    const size_t got = partial.ReadSome(read.offset, reinterpret_cast<unsigned char*>(&some[0]), read.size);
    some.resize(got);
    EXPECT_EQ(some, there) << read.offset << "+" << read.size;
  }
  EXPECT_FALSE(exact.failed());
  EXPECT_FALSE(partial.failed());
  uint64_t size = 0;
  ASSERT_TRUE(partial.SeekFromEnd(0, size));
  EXPECT_EQ(size, content.size());
  EXPECT_EQ(partial.Close(), 0);
}

TEST(ArchiveReader, FailsForAFileThatIsNotThere) {
  TempDir dir;
  ArchiveReader reader(ArchiveFileDefinition(), dir / "missing.zip", kWindow);
  unsigned char byte = 0;
  EXPECT_FALSE(reader.Open());
  EXPECT_FALSE(reader.ReadAt(0, &byte, 1));
  EXPECT_EQ(reader.ReadSome(0, &byte, 1), 0u);
  EXPECT_FALSE(reader.outOfMemory());
}

}  // namespace
}  // namespace zrvarn::test
