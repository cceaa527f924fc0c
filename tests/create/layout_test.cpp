// layout_test.cpp -- the bytes of the archives we write, field by field.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/boundary/archive_builder.h"
#include "create_fixtures.h"
#include "test_support.h"
#include "zip_reader.h"

namespace {

namespace fs = std::filesystem;
using zrvarn::ArchiveBuilder;
using zrvarn::test::Crc32;
using zrvarn::test::MakeTree;
using zrvarn::test::RandomBytes;
using zrvarn::test::RawDeflate9;
using zrvarn::test::ReadFile;
using zrvarn::test::ReadWithUnzipApi;
using zrvarn::test::ReadZipLayout;
using zrvarn::test::TempDir;
using zrvarn::test::TextBytes;
using zrvarn::test::TreeFile;
using zrvarn::test::ZipLayout;

// Packs small trees through ArchiveBuilder and checks the resulting archives against exact
// expectations, so a changed header value, entry order or deflate setting shows up here. The usual
// path is MakeTree into a TempDir, PackZip or PackEpub into a file beside the source tree, then
// ReadZipLayout to take the archive apart. Expected checksums and compressed data come from Crc32
// and RawDeflate9, not from the packer. The layout's error and entry count are asserted before its
// vectors are indexed, since a short archive would otherwise be read out of range.
constexpr char kMediaType[] = "application/epub+zip";

int PackZip(const std::string& src, const std::string& target) { return ArchiveBuilder().CreateZip(src.c_str(), target.c_str()); }
int PackEpub(const std::string& src, const std::string& target) {
  return ArchiveBuilder().CreateEpub(src.c_str(), target.c_str());
}

TEST(EmptyTree, ZipIsTheEndRecordAlone) {
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  ASSERT_EQ(PackZip(dir / "src", dir / "out.zip"), 0);
  const std::string bytes = ReadFile(dir / "out.zip");
  // 22 bytes in all: the 4-byte signature, then disk numbers, entry counts, directory size and
  // offset, and comment length, which are all zero when nothing was packed.
  EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(EmptyTree, NestedEmptyDirectoriesLeaveNoTrace) {
  TempDir dir;
  fs::create_directories(dir.path() / "src" / "a" / "b");
  fs::create_directories(dir.path() / "src" / "c");
  ASSERT_EQ(PackZip(dir / "src", dir / "out.zip"), 0);
  // The same 22 bytes as for an empty root: directories get no entries of their own, so a tree
  // without files has nothing to list.
  EXPECT_EQ(ReadFile(dir / "out.zip").size(), 22u);
}

// The EPUB whose only file is mimetype: the layout the container format asks for.
TEST(MimetypeOnly, EpubIs134BytesWithTheMediaTypeAt38) {
  TempDir dir;
  MakeTree(dir.path() / "src", {{"mimetype", kMediaType}});
  ASSERT_EQ(PackEpub(dir / "src", dir / "book.epub"), 0);
  const std::string bytes = ReadFile(dir / "book.epub");
  // The local header takes 30 bytes, the name 8 and the data 20, so the directory starts at 58.
  // Its one record is 46 + 8 = 54 bytes, which puts the end record at 112, and 22 more make 134.
  // An extra field or a data descriptor would shift these offsets.
  ASSERT_EQ(bytes.size(), 134u);
  EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  EXPECT_EQ(bytes.substr(38, 20), kMediaType);
  EXPECT_EQ(bytes.substr(58, 4), "PK\x01\x02");

  const ZipLayout layout = ReadZipLayout(bytes);
  ASSERT_EQ(layout.error, "");
  ASSERT_EQ(layout.central.size(), 1u);
  const auto& local = layout.local[0];
  EXPECT_EQ(local.offset, 0u);
  EXPECT_EQ(local.versionNeeded, 20);
  EXPECT_EQ(local.flags, 0);
  EXPECT_EQ(local.method, 0);
  EXPECT_EQ(local.time, 0);
  // In DOS date form 0x20 is month 1, day 0 of 1980: a fixed value with no real day in it, the
  // same for every source.
  EXPECT_EQ(local.date, 0x20);
  EXPECT_EQ(local.crc, Crc32(kMediaType));
  EXPECT_EQ(local.compressedSize, 20u);
  EXPECT_EQ(local.uncompressedSize, 20u);
  EXPECT_EQ(local.extra, "");
  EXPECT_EQ(local.dataOffset, 38u);
  const auto& central = layout.central[0];
  EXPECT_EQ(central.offset, 58u);
  EXPECT_EQ(central.versionMadeBy, 0);
  EXPECT_EQ(central.flags, 0);
  EXPECT_EQ(central.method, 0);
  EXPECT_EQ(central.internalAttributes, 0);  // stored: zlib never judged it
  EXPECT_EQ(central.externalAttributes, 0u);
  EXPECT_EQ(layout.end.offset, 112u);
  EXPECT_EQ(layout.end.entries, 1);
  EXPECT_EQ(layout.end.entriesOnDisk, 1);
  EXPECT_EQ(layout.end.directoryOffset, 58u);
  EXPECT_EQ(layout.end.directorySize, 54u);
  EXPECT_FALSE(layout.locator.has_value());
}

TEST(MimetypeOnly, ZipDeflatesItLikeAnyOtherFile) {
  TempDir dir;
  MakeTree(dir.path() / "src", {{"mimetype", kMediaType}});
  ASSERT_EQ(PackZip(dir / "src", dir / "out.zip"), 0);
  const ZipLayout layout = ReadZipLayout(ReadFile(dir / "out.zip"));
  ASSERT_EQ(layout.error, "");
  ASSERT_EQ(layout.central.size(), 1u);
  EXPECT_EQ(layout.central[0].name, "mimetype");
  // Only CreateEpub stores mimetype; here the same file is deflated (method 8), has the
  // maximum-compression flag 2 and is marked as text, because zlib has now seen its bytes.
  EXPECT_EQ(layout.central[0].method, 8);
  EXPECT_EQ(layout.central[0].flags, 2);
  EXPECT_EQ(layout.central[0].internalAttributes, 1);
}

// Trees whose every header field is checked against what the walk, zlib and
// the fixed header values make of them.
struct TreeCase {
  // The files must be listed in walk order, because the test pairs files[i] with the i-th entry.
  // In an epub case the first file must be mimetype, as index 0 is the one expected to be stored.
  const char* label;
  std::vector<TreeFile> files;   // in the order the walk visits them
  bool epub;
};

// GoogleTest prints parameters with this operator; without it a failing case would show up as a
// dump of the object's raw bytes.
std::ostream& operator<<(std::ostream& os, const TreeCase& c) { return os << c.label; }

std::string Sized(size_t size) { return RandomBytes(size, static_cast<uint32_t>(size)); }

// The sizes 102399, 102400 and 102401 straddle the 102400-byte chunk that RawDeflate9 feeds to
// zlib, and 0 and 1 cover the smallest inputs. Note that s102399 and s102401 come before s8191:
// names are ordered as text, not by number.
std::vector<TreeCase> TreeCases() {
  return {
      {"nested", {{"a/b/c.txt", TextBytes(3000, 1)}, {"a/d.txt", "d\n"}, {"top.txt", "top\n"}}, false},
      {"empty_file", {{"empty", ""}}, false},
      {"exactly_one_buffer", {{"full.bin", Sized(102400)}}, false},
      {"large_random", {{"big.bin", Sized(1 << 20)}, {"text.txt", TextBytes(300000, 2)}}, false},
      {"buffer_edges",
       {{"s0", ""}, {"s1", Sized(1)}, {"s102399", Sized(102399)}, {"s102401", Sized(102401)}, {"s8191", Sized(8191)},
        {"s8192", Sized(8192)}, {"s8193", Sized(8193)}},
       false},
      {"epub", {{"mimetype", kMediaType}, {"META-INF/container.xml", TextBytes(250, 3)}, {"OEBPS/c1.xhtml", TextBytes(5000, 4)}}, true},
  };
}

class HeaderFields : public testing::TestWithParam<TreeCase> {};

TEST_P(HeaderFields, EveryFieldIsWhatTheSourceAndZlibMakeOfIt) {
  const TreeCase& c = GetParam();
  TempDir dir;
  MakeTree(dir.path() / "src", c.files);
  const std::string target = dir / "out.zip";
  ASSERT_EQ(c.epub ? PackEpub(dir / "src", target) : PackZip(dir / "src", target), 0);
  const std::string bytes = ReadFile(target);
  const ZipLayout layout = ReadZipLayout(bytes);
  ASSERT_EQ(layout.error, "");
  ASSERT_EQ(layout.central.size(), c.files.size());

  // Runs along the archive as a prediction of where the next local header starts. In the nested
  // case the first header is at 0 and its 9-byte name puts the data at 39, so the second is
  // expected at 39 plus the deflated length. After the last file it holds the start of the central
  // directory.
  uint64_t expectedOffset = 0;
  for (size_t i = 0; i < c.files.size(); ++i) {
    SCOPED_TRACE(c.files[i].path);
    const bool stored = c.epub && i == 0;
    int dataType = 0;
    // A stored entry is compared with the source bytes themselves, and dataType then stays 0
    // because zlib is never run.
    const std::string data = stored ? c.files[i].content : RawDeflate9(c.files[i].content, &dataType);
    const auto& local = layout.local[i];
    const auto& central = layout.central[i];

    EXPECT_EQ(local.offset, expectedOffset);  // entries follow each other with nothing between
    EXPECT_EQ(local.versionNeeded, 20);
    EXPECT_EQ(local.flags, stored ? 0 : 2);
    EXPECT_EQ(local.method, stored ? 0 : 8);
    EXPECT_EQ(local.time, 0);
    EXPECT_EQ(local.date, 0x20);
    EXPECT_EQ(local.crc, Crc32(c.files[i].content));
    EXPECT_EQ(local.compressedSize, data.size());
    EXPECT_EQ(local.uncompressedSize, c.files[i].content.size());
    EXPECT_EQ(local.name, c.files[i].path);
    EXPECT_EQ(local.extra, "");
    // The comparison sits inside EXPECT_TRUE so that a mismatch doesn't print entry data of up to
    // 1 MiB.
    EXPECT_TRUE(zrvarn::test::EntryData(bytes, layout, i) == data) << "entry data differs from zlib's";

    EXPECT_EQ(central.versionMadeBy, 0);
    EXPECT_EQ(central.versionNeeded, 20);
    EXPECT_EQ(central.flags, local.flags);
    EXPECT_EQ(central.method, local.method);
    EXPECT_EQ(central.time, 0);
    EXPECT_EQ(central.date, 0x20);
    EXPECT_EQ(central.crc, local.crc);
    EXPECT_EQ(central.compressedSize, local.compressedSize);
    EXPECT_EQ(central.uncompressedSize, local.uncompressedSize);
    EXPECT_EQ(central.name, local.name);
    EXPECT_EQ(central.extra, "");
    EXPECT_EQ(central.comment, "");
    EXPECT_EQ(central.diskStart, 0);
    // Only zlib's text verdict, 1, sets the attribute; any other value of dataType counts as 0.
    EXPECT_EQ(central.internalAttributes, stored ? 0 : (dataType == 1 ? 1 : 0));
    EXPECT_EQ(central.externalAttributes, 0u);
    EXPECT_EQ(central.localHeaderOffset, local.offset);
    expectedOffset = local.dataOffset + data.size();
  }
  EXPECT_EQ(layout.end.directoryOffset, expectedOffset);
  EXPECT_EQ(layout.end.disk, 0);
  EXPECT_EQ(layout.end.directoryDisk, 0);
  EXPECT_EQ(layout.end.entries, c.files.size());
  EXPECT_EQ(layout.end.entriesOnDisk, c.files.size());
  EXPECT_EQ(layout.end.comment, "");
  EXPECT_EQ(layout.end.offset, layout.end.directoryOffset + layout.end.directorySize);
  // The end record is 22 bytes without a comment, so this also shows that nothing trails it.
  EXPECT_EQ(bytes.size(), layout.end.offset + 22);
  EXPECT_FALSE(layout.locator.has_value());

  // minizip's reader agrees, entry by entry.
  const auto view = ReadWithUnzipApi(target);
  ASSERT_EQ(view.error, "");
  ASSERT_EQ(view.entries.size(), c.files.size());
  for (size_t i = 0; i < c.files.size(); ++i) {
    EXPECT_EQ(view.entries[i].first, c.files[i].path);
    EXPECT_TRUE(view.entries[i].second == c.files[i].content) << c.files[i].path;
  }
}

// The labels become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Trees, HeaderFields, testing::ValuesIn(TreeCases()),
                         [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.label); });

// zlib's judgement of the data, recorded in the internal attributes.
struct TextCase {
  const char* label;
  std::string content;
  int internal;
};

std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.label; }

class InternalAttributes : public testing::TestWithParam<TextCase> {};

TEST_P(InternalAttributes, FollowZlibsTextJudgement) {
  const TextCase& c = GetParam();
  TempDir dir;
  MakeTree(dir.path() / "src", {{"f", c.content}});
  // It has to be a plain zip with deflated data, as a stored entry would report 0 whatever its
  // content.
  ASSERT_EQ(PackZip(dir / "src", dir / "out.zip"), 0);
  const ZipLayout layout = ReadZipLayout(ReadFile(dir / "out.zip"));
  ASSERT_EQ(layout.error, "");
  ASSERT_EQ(layout.central.size(), 1u);
  EXPECT_EQ(layout.central[0].internalAttributes, c.internal);
}

// Empty data has no printable byte to make it text, so zlib calls it binary. The text_with_nul
// case passes its length, 5, because the literal would otherwise end at the NUL and leave "ab",
// which is text.
INSTANTIATE_TEST_SUITE_P(Data, InternalAttributes,
                         testing::Values(TextCase{"prose", TextBytes(20000, 7), 1}, TextCase{"random", RandomBytes(20000, 7), 0},
                                         TextCase{"empty", "", 0}, TextCase{"text_with_nul", std::string("ab\0cd", 5), 0},
                                         TextCase{"one_letter", "x", 1}),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.label); });

// A name beyond ASCII: flag bit 11 and, in both headers, the Unicode Path
// field (0x7075, its size, version 1, the CRC-32 of the stored name, the
// name). ASCII names carry neither.
TEST(EntryNames, NonAsciiNamesAreUtf8WithTheFlagAndTheUnicodePathField) {
  TempDir dir;
  MakeTree(dir.path() / "src", {{"mimetype", kMediaType}, {"caf\xC3\xA9.txt", "x"}, {"plain.txt", "y"},
                                {"\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x9B\xB8.txt", "z"}});
  ASSERT_EQ(PackEpub(dir / "src", dir / "out.epub"), 0);
  const ZipLayout layout = ReadZipLayout(ReadFile(dir / "out.epub"));
  ASSERT_EQ(layout.error, "");
  ASSERT_EQ(layout.central.size(), 4u);
  struct Expected {
    std::string name;
    int flags;
    std::string extra;
  };
  // The size in each extra field covers version, CRC and name: 1 + 4 + 9 = 14 (0x0E) for the first
  // and 1 + 4 + 14 = 19 (0x13) for the second. The 9-byte prefix is given with its length because
  // it contains a NUL. Flags 0x0802 are bit 11 plus the deflate flag 2. Mimetype leads the list
  // although "caf" sorts before it.
  const std::vector<Expected> expected = {
      {"mimetype", 0, ""},
      {"caf\xC3\xA9.txt", 0x0802, std::string("\x75\x70\x0E\x00\x01\x92\xBF\x10\x3E", 9) + "caf\xC3\xA9.txt"},
      {"plain.txt", 2, ""},
      {"\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x9B\xB8.txt", 0x0802,
       std::string("\x75\x70\x13\x00\x01\x84\x7C\xB0\x0D", 9) + "\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x9B\xB8.txt"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(layout.central[i].name, expected[i].name);
    EXPECT_EQ(layout.local[i].name, expected[i].name);
    EXPECT_EQ(layout.central[i].flags, expected[i].flags) << expected[i].name;
    EXPECT_EQ(layout.local[i].flags, expected[i].flags) << expected[i].name;
    EXPECT_EQ(layout.central[i].extra, expected[i].extra) << expected[i].name;
    EXPECT_EQ(layout.local[i].extra, expected[i].extra) << expected[i].name;
    EXPECT_EQ(layout.central[i].versionMadeBy, 0) << expected[i].name;
    EXPECT_EQ(layout.central[i].date, 0x20) << expected[i].name;
  }
}

TEST(EntryNames, LongNamesAreKeptWhole) {
  TempDir dir;
  // 366 bytes of UTF-8 in 126 UTF-16 units: longer than any fixed 256-byte
  // name buffer, yet short enough for Windows' classic 260-unit path limit.
  std::string part;
  // 40 characters of 3 bytes make 120 bytes per part, so each path component stays under the usual
  // 255-byte limit for a single file name while the whole path exceeds 256.
  for (int i = 0; i < 40; ++i) part += "\xE6\x9B\xB8";  // 書
  const std::string name = part + "/" + part + "/" + part + ".txt";
  MakeTree(dir.path() / "src", {{name, "deep"}});
  ASSERT_EQ(PackZip(dir / "src", dir / "out.zip"), 0);
  const ZipLayout layout = ReadZipLayout(ReadFile(dir / "out.zip"));
  ASSERT_EQ(layout.error, "");
  ASSERT_EQ(layout.central.size(), 1u);
  EXPECT_EQ(layout.central[0].name, name);
}

TEST(EntryNames, TimeStampsOfTheSourcesDoNotReachTheArchive) {
  TempDir dir;
  MakeTree(dir.path() / "src", {{"old.txt", "o"}, {"new.txt", "n"}});
  // Moves one file back about ten years, so that two clearly different source times must yield the
  // same fixed stamp.
  fs::last_write_time(dir.path() / "src" / "old.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 3650));
  ASSERT_EQ(PackZip(dir / "src", dir / "out.zip"), 0);
  const ZipLayout layout = ReadZipLayout(ReadFile(dir / "out.zip"));
  ASSERT_EQ(layout.error, "");
  for (const auto& central : layout.central) {
    EXPECT_EQ(central.time, 0) << central.name;
    EXPECT_EQ(central.date, 0x20) << central.name;
  }
}

// The same tree packs to the same bytes, whenever and in whatever order its
// files were made.
TEST(Reproducible, SameTreeTwiceGivesIdenticalBytes) {
  TempDir dir;
  MakeTree(dir.path() / "src", {{"mimetype", kMediaType}, {"a/b.txt", TextBytes(4000, 9)}, {"z.bin", RandomBytes(200000, 9)}});
  // Both archives go beside src, not into it; otherwise the second run would pack the first one's
  // output as well.
  ASSERT_EQ(PackEpub(dir / "src", dir / "one.epub"), 0);
  ASSERT_EQ(PackEpub(dir / "src", dir / "two.epub"), 0);
  EXPECT_TRUE(ReadFile(dir / "one.epub") == ReadFile(dir / "two.epub"));
}

TEST(Reproducible, TreeMadeInAnotherOrderGivesIdenticalBytes) {
  TempDir dir;
  // Upper and lower case, a leading dot, an accent and c10 against c2 are names that sorting rules
  // can order differently. Creating them in reverse can change the order in which the file system
  // lists them, so equal bytes mean the packer doesn't depend on that order.
  std::vector<TreeFile> files = {{"B.txt", "upper"},     {"a.txt", "lower"}, {"c/d/e.txt", TextBytes(999, 5)},
                                 {"c/D.txt", "mixed"},   {".hidden", "dot"}, {"\xC3\xA9t\xC3\xA9", "accent"},
                                 {"c10", "ten"},         {"c2", "two"}};
  MakeTree(dir.path() / "first", files);
  std::reverse(files.begin(), files.end());
  MakeTree(dir.path() / "second", files);
  fs::last_write_time(dir.path() / "second" / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(100));
  ASSERT_EQ(PackZip(dir / "first", dir / "first.zip"), 0);
  ASSERT_EQ(PackZip(dir / "second", dir / "second.zip"), 0);
  EXPECT_TRUE(ReadFile(dir / "first.zip") == ReadFile(dir / "second.zip"));
}

}  // namespace
