// many_entries_test.cpp -- archives around the 16-bit entry count: every reader sees every entry.
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/boundary/archive_builder.h"
#include "create_fixtures.h"
#include "test_support.h"
#include "zip_reader.h"

namespace {

namespace fs = std::filesystem;
using zrvarn::test::PeerReader;

// Packs generated trees whose entry counts lie on both sides of the 16-bit limit, then checks the
// archive's raw layout and what several readers make of it. MakeManyFiles writes the tree and
// returns the names in the order expected in the archive, and that one list serves every later
// check. The layout checks come first, since the readers' results mean little if the end records
// are wrong. The same count decides whether the Zip64 records must be present or must be absent.
struct CountCase {
  size_t files;  // files in the tree, beside the EPUB's mimetype
  bool epub;
};

size_t Entries(const CountCase& c) { return c.files + (c.epub ? 1 : 0); }

// The text doubles as the test's name, so it keeps to letters, digits and underscores: 65600 files
// plus the mimetype give "epub_65601_entries".
std::ostream& operator<<(std::ostream& os, const CountCase& c) {
  return os << (c.epub ? "epub_" : "zip_") << Entries(c) << "_entries";
}

// Files of a few bytes, 256 to a directory, named so that the walk visits
// them in the order of their numbers.
std::vector<std::string> MakeManyFiles(const fs::path& root, size_t count, bool epub) {
  std::vector<std::string> names;
  if (epub) {
    zrvarn::test::WriteFile(root / "mimetype", "application/epub+zip");
    names.push_back("mimetype");
  }
  char name[64];
  for (size_t i = 0; i < count; ++i) {
    // Zero padding makes alphabetical order equal numeric order: file 255 is d000/f00255 and file
    // 256 opens d001. Five digits are enough up to 99999 files.
    std::snprintf(name, sizeof name, "d%03zu/f%05zu", i / 256, i);
    // Each file holds its own name, so a reader's content can be checked against the name list.
    zrvarn::test::WriteFile(root / name, name);
    names.push_back(name);
  }
  return names;
}

class ManyEntries : public testing::TestWithParam<CountCase> {};

// One test per count: making the tree and packing it is the slow part.
TEST_P(ManyEntries, EveryReaderSeesEveryEntry) {
  const CountCase& c = GetParam();
  zrvarn::test::TempDir dir;
  const fs::path src = dir.path() / "src";
  const std::vector<std::string> names = MakeManyFiles(src, c.files, c.epub);
  ASSERT_EQ(names.size(), Entries(c));
  const std::string target = dir / (c.epub ? "many.epub" : "many.zip");
  zrvarn::ArchiveBuilder builder;
  const std::string source = zrvarn::test::PathString(src);
  ASSERT_EQ(c.epub ? builder.CreateEpub(source.c_str(), target.c_str()) : builder.CreateZip(source.c_str(), target.c_str()),
            0);

  const std::string bytes = zrvarn::test::ReadFile(target);
  const auto layout = zrvarn::test::ReadZipLayout(bytes);
  ASSERT_EQ(layout.error, "");
  ASSERT_EQ(layout.central.size(), names.size());
  // Samples every 4099th entry to keep the output short if the order is off; the last entry is
  // checked separately because the step rarely lands on it.
  for (size_t i = 0; i < names.size(); i += 4099) EXPECT_EQ(layout.central[i].name, names[i]);
  EXPECT_EQ(layout.central.back().name, names.back());

  const uint64_t count = Entries(c);
  // 0xFFFF in the 16-bit field is itself the marker for Zip64, so 65535 entries already need the
  // larger records, while 65534 is the last count that does without.
  const bool zip64 = count >= 0xFFFF;
  EXPECT_EQ(layout.end.entries, zip64 ? 0xFFFF : count);
  EXPECT_EQ(layout.end.entriesOnDisk, zip64 ? 0xFFFF : count);
  // The end record is 22 bytes without a comment and must be the last thing in the file.
  EXPECT_EQ(layout.end.offset + 22, bytes.size());
  ASSERT_EQ(layout.zip64End.has_value(), zip64);
  ASSERT_EQ(layout.locator.has_value(), zip64);
  if (zip64) {
    const auto& record = *layout.zip64End;
    EXPECT_EQ(record.recordSize, 44u);
    EXPECT_EQ(record.versionMadeBy, 45);
    EXPECT_EQ(record.versionNeeded, 45);
    EXPECT_EQ(record.disk, 0u);
    EXPECT_EQ(record.directoryDisk, 0u);
    EXPECT_EQ(record.entries, count);
    EXPECT_EQ(record.entriesOnDisk, count);
    // Only the counts overflow here, so the plain end record still carries the real directory
    // offset and size, and both records must agree.
    EXPECT_EQ(record.directoryOffset, layout.end.directoryOffset);
    EXPECT_EQ(record.directorySize, layout.end.directorySize);
    // Zip64 end record, locator and end record follow the central directory directly.
    EXPECT_EQ(record.offset, record.directoryOffset + record.directorySize);
    // The record takes 56 bytes: recordSize (44) leaves out the 4-byte signature and the 8-byte
    // size field itself.
    EXPECT_EQ(layout.locator->offset, record.offset + 56);
    EXPECT_EQ(layout.locator->zip64EndOffset, record.offset);
    EXPECT_EQ(layout.locator->disk, 0u);
    EXPECT_EQ(layout.locator->disks, 1u);
    EXPECT_EQ(layout.end.offset, layout.locator->offset + 20);
  } else {
    EXPECT_EQ(layout.end.offset, layout.end.directoryOffset + layout.end.directorySize);
  }

  const auto view = zrvarn::test::ReadWithUnzipApi(target);
  ASSERT_EQ(view.error, "");
  EXPECT_EQ(view.globalCount, names.size());
  ASSERT_EQ(view.entries.size(), names.size());
  EXPECT_EQ(view.entries.back().first, names.back());
  EXPECT_EQ(view.entries.back().second, names.back());

  for (PeerReader reader : {PeerReader::kUnzip, PeerReader::kPythonZipfile, PeerReader::kSevenZip, PeerReader::kBsdtar}) {
    // A missing tool drops only its own check, so the layout checks above count on every machine.
    if (!zrvarn::test::HaveTool(zrvarn::test::PeerCommand(reader))) continue;
    EXPECT_EQ(zrvarn::test::PeerCheck(reader, target, names), "") << zrvarn::test::PeerName(reader);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyEntries,
                         testing::Values(CountCase{65534, false}, CountCase{65535, false}, CountCase{65536, false},
                                         CountCase{65600, true}),
                         [](const testing::TestParamInfo<CountCase>& info) {
                           std::ostringstream name;
                           name << info.param;
                           return name.str();
                         });

}  // namespace
