// entry_pipeline_test.cpp -- which entries the pipeline hands to its workers ahead of the walk.
//
// Only entries whose data the walk will decode are worth a worker: entries
// whose span the overlap ledger refuses (many records on one entry's bytes)
// must not be decoded at all, or a small archive of such records keeps
// every core busy for nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/archive_file.h"
#include "src/extract/pipeline/entry_pipeline.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

using zrvarn::EntryPipeline;
using zrvarn::test::BuildZip;
using zrvarn::test::RawArchive;
using zrvarn::test::RawEntry;
using zrvarn::test::TextBytes;

constexpr size_t kCopies = 40;

// first.txt, kCopies records on its bytes, then whatever more adds, then last.txt.
RawArchive Archive(const std::vector<RawEntry>& more) {
  const std::string data = TextBytes(20 * 1024, 1);
  std::vector<RawEntry> entries;
  entries.emplace_back("first.txt", data, 8);
  for (size_t i = 0; i < kCopies; ++i) {
    RawEntry copy("copy" + std::to_string(i % 10) + ".txt", data, 8);
    copy.zip64Central = true;
    copy.zip64Offset = 0;
    entries.push_back(copy);
  }
  entries.insert(entries.end(), more.begin(), more.end());
  entries.emplace_back("last.txt", TextBytes(5000, 2), 8);
  return BuildZip(entries);
}

struct Row {
  const char* label;
  std::vector<RawEntry> more;
  size_t handedOut;  // of all entries, after the walk stands on the first
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.label; }

class EntryPipelineTest : public testing::TestWithParam<Row> {};

TEST_P(EntryPipelineTest, HandsOutOnlyEntriesWhoseSpansTheWalkAccepts) {
  const Row& row = GetParam();
  zrvarn::test::TempDir dir;
  const RawArchive archive = Archive(row.more);
  zrvarn::test::WriteFile(dir.path() / "in.zip", archive.bytes);
  EntryPipeline::Directory directory;
  directory.firstRecord = archive.centralRecords.front();
  directory.count = archive.centralRecords.size();
  directory.directoryStart = archive.centralRecords.front();
  std::unique_ptr<EntryPipeline> entries =
      EntryPipeline::Start(zrvarn::ArchiveFileDefinition(), dir / "in.zip", 4, directory);
  ASSERT_TRUE(entries);
  entries->Advance(0);
  EXPECT_EQ(entries->pipeline().pending(), row.handedOut);
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, EntryPipelineTest,
    testing::Values(Row{"copies_of_one_entry", {}, 2},
                    Row{"copies_then_entries_of_their_own",
                        {RawEntry("own1.txt", TextBytes(4000, 4), 8), RawEntry("dir/", ""),
                         RawEntry("empty.txt", ""), RawEntry("own2.txt", TextBytes(4000, 5), 0)},
                        4}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

}  // namespace
