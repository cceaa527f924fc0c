// directory_cursor_test.cpp -- the layout of the central records found once, and the cursor that walks them.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unzip.h>

#include "src/common/archive_file.h"
#include "src/common/handles.h"
#include "src/common/archive_reader.h"
#include "src/extract/archive/directory_cursor.h"
#include "src/extract/archive/directory_layout.h"
#include "src/extract/archive/end_record.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

namespace cd = zrvarn::central_directory;
using Step = cd::Cursor::Step;
using zrvarn::test::BuildZip;
using zrvarn::test::RawArchive;
using zrvarn::test::RawEntry;

RawArchive ThreeEntries() {
  RawEntry wide("sub/wide.txt", std::string(300, 'w'), 8);
  wide.zip64Central = true;  // both sizes and the offset in the Zip64 field
  return BuildZip({RawEntry("a.txt", "alpha"), RawEntry("sub/", ""), wide});
}

// What a walk gave: the decoded names, the sizes, then the step that ended it.
struct Walked {
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  Step last = Step::kRecord;
  bool endsChain = true;  // each record began where the one before it ended
};

Walked Walk(const std::string& path, const cd::Layout& layout) {
  zrvarn::ArchiveReader reader(zrvarn::ArchiveFileDefinition(), path, 4096);
  cd::Cursor cursor(reader, layout);
  Walked walked;
  uint64_t expectedStart = layout.firstRecord;
  for (Step step; (step = cursor.Next()) == Step::kRecord;) {
    walked.names.push_back(cursor.DecodedName());
    walked.sizes.push_back(cursor.record().uncompressedSize);
    walked.endsChain = walked.endsChain && cursor.start() == expectedStart && cursor.index() + 1 == walked.names.size();
    expectedStart = cursor.end();
  }
  walked.last = cursor.Next();  // the end, or the failure, again
  return walked;
}

struct CursorCase {
  const char* label;
  std::string bytes;
  cd::Layout layout;
  std::vector<std::string> names;
  Step last;
};

std::ostream& operator<<(std::ostream& os, const CursorCase& c) { return os << c.label; }

cd::Layout Counted(const RawArchive& archive, uint64_t count, uint64_t bytesBefore = 0) {
  cd::Layout layout;
  layout.firstRecord = archive.centralRecords.front();
  layout.count = count;
  layout.bytesBefore = bytesBefore;
  return layout;
}

std::vector<CursorCase> Cases() {
  const RawArchive three = ThreeEntries();
  const std::vector<std::string> all = {"a.txt", "sub/", "sub/wide.txt"};
  std::vector<CursorCase> cases;
  cases.push_back({"counted", three.bytes, Counted(three, 3), all, Step::kEnd});
  cases.push_back({"count_below_records", three.bytes, Counted(three, 2), {"a.txt", "sub/"}, Step::kEnd});
  cases.push_back({"no_records", three.bytes, Counted(three, 0), {}, Step::kEnd});
  // The overflowed count: the records before the directory's stored end, whatever the count says.
  cd::Layout bounded = Counted(three, 1);
  bounded.directoryEnd = three.endRecord;
  cases.push_back({"bounded_by_the_directory_end", three.bytes, bounded, all, Step::kEnd});
  bounded.directoryEnd = three.centralRecords[2];
  cases.push_back({"bound_before_the_last_record", three.bytes, bounded, {"a.txt", "sub/"}, Step::kEnd});
  const std::string stub(1000, 'S');
  cases.push_back({"bytes_before_the_archive", stub + three.bytes, Counted(three, 3, stub.size()), all, Step::kEnd});
  std::string damaged = three.bytes;
  damaged[three.centralRecords[1] + 1] = 'X';
  cases.push_back({"damaged_second_record", damaged, Counted(three, 3), {"a.txt"}, Step::kDamaged});
  // The fourth "record" is the end record, shorter than a record's fixed part.
  cases.push_back({"counted_past_the_records", three.bytes, Counted(three, 4), all, Step::kUnreadable});
  cases.push_back({"cut_in_the_last_record", three.bytes.substr(0, three.centralRecords[2] + 50), Counted(three, 3),
                   {"a.txt", "sub/"}, Step::kUnreadable});
  return cases;
}

class DirectoryCursor : public testing::TestWithParam<CursorCase> {};

TEST_P(DirectoryCursor, WalksTheRecordsTheLayoutHolds) {
  const CursorCase& c = GetParam();
  zrvarn::test::TempDir dir;
  zrvarn::test::WriteFile(dir.path() / "in.zip", c.bytes);
  const Walked walked = Walk(dir / "in.zip", c.layout);
  EXPECT_EQ(walked.names, c.names);
  EXPECT_EQ(walked.last, c.last);
  EXPECT_TRUE(walked.endsChain);
  // The Zip64 field's size in place of the record's 0xFFFFFFFF.
  if (walked.sizes.size() == 3) {
    EXPECT_EQ(walked.sizes[2], 300u);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, DirectoryCursor, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.label); });

TEST(DirectoryCursor, ReadsEachRecordsCommentWhenAsked) {
  RawArchive archive = BuildZip({RawEntry("a.txt", "a"), RawEntry("b.txt", "b")});
  // A comment on the first record: its length, then its bytes behind the name.
  const std::string comment = "said of a";
  const size_t first = archive.centralRecords[0];
  archive.bytes[first + 32] = static_cast<char>(comment.size());
  archive.bytes.insert(first + 46 + 5, comment);
  zrvarn::test::TempDir dir;
  zrvarn::test::WriteFile(dir.path() / "in.zip", archive.bytes);
  zrvarn::ArchiveReader reader(zrvarn::ArchiveFileDefinition(), dir / "in.zip", 4096);
  cd::Cursor cursor(reader, Counted(archive, 2));
  std::string read;
  ASSERT_EQ(cursor.Next(), Step::kRecord);
  ASSERT_TRUE(cursor.ReadComment(read));
  EXPECT_EQ(read, comment);
  ASSERT_EQ(cursor.Next(), Step::kRecord);
  EXPECT_EQ(cursor.storedName(), "b.txt");
  ASSERT_TRUE(cursor.ReadComment(read));
  EXPECT_EQ(read, "");
}

// minizip finds the archive's start from the directory's size back from its
// end records: a stub prepended as it is leaves stored offsets counted from
// the archive's start (bytes before it), a stub whose offsets were adjusted
// (zip -A) from the file's (none before it); both walk alike.
TEST(DirectoryLayout, CountsTheBytesBeforeTheArchiveAsMinizipDoes) {
  const RawArchive archive = ThreeEntries();
  const std::string stub(777, 'S');
  struct Row {
    const char* label;
    std::string bytes;
    uint64_t bytesBefore;
  };
  const Row rows[] = {{"plain", archive.bytes, 0}, {"prepended", zrvarn::test::Prepended(archive, stub, false), stub.size()},
                      {"adjusted", zrvarn::test::Prepended(archive, stub, true), 0}};
  for (const Row& row : rows) {
    zrvarn::test::TempDir dir;
    const std::string path = dir / "in.zip";
    zrvarn::test::WriteFile(path, row.bytes);
    zlib_filefunc64_def definition = zrvarn::ArchiveFileDefinition();
    zrvarn::UnzipReader opened(unzOpen2_64(path.c_str(), &definition));
    ASSERT_TRUE(opened) << row.label;
    unz_global_info64 global{};
    ASSERT_EQ(unzGetGlobalInfo64(opened.get(), &global), UNZ_OK) << row.label;
    const std::optional<zrvarn::end_record::Tail> tail = zrvarn::end_record::ReadTail(path.c_str());
    ASSERT_TRUE(tail) << row.label;
    const std::optional<cd::Layout> layout = cd::FindLayout(opened.get(), global, *tail);
    ASSERT_TRUE(layout) << row.label;
    EXPECT_EQ(layout->bytesBefore, row.bytesBefore) << row.label;
    EXPECT_EQ(layout->count, 3u) << row.label;
    EXPECT_FALSE(layout->directoryEnd) << row.label;
    EXPECT_EQ(*layout->directoryStart, row.bytes.size() - (archive.bytes.size() - archive.centralRecords.front()))
        << row.label;
    EXPECT_EQ(Walk(path, *layout).names, (std::vector<std::string>{"a.txt", "sub/", "sub/wide.txt"})) << row.label;
  }
}

}  // namespace
