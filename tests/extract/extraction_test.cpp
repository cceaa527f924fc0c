// extraction_test.cpp -- what extraction prints, leaves on disk and returns, entry by entry.
//
// Archives are built from bytes (zip_bytes.h) so that every name, flag and
// damaged byte is the one meant. Each test extracts into root/dest/ of a fresh
// directory, where root also holds a file of its own: nothing may appear in
// root but below dest/.
#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include "ZR_Varn.h"
#include "src/boundary/archive_extractor.h"
#include "src/common/archive_file.h"
#include "src/common/handles.h"
#include "recording_tool.h"
#include "src/platform/platform.h"
#include "test_support.h"
#include "zip_bytes.h"
#include "src/common/zip_records.h"

namespace {

using namespace std::string_literals;
using zrvarn::test::BuildZip;
using zrvarn::test::CaptureStdout;
using zrvarn::test::ListTree;
using zrvarn::test::RawArchive;
using zrvarn::test::RawEntry;
using zrvarn::test::RawOptions;
using zrvarn::test::ReadFile;
using zrvarn::test::TempDir;
using zrvarn::test::Tool;
using zrvarn::test::WithDest;
using zrvarn::test::WriteFile;

class ExtractionTest : public testing::Test {
 protected:
  void SetUp() override {
    zrvarn::test::ResetTool();
    WriteFile(dir_ / "root/keep.txt", "keep");
    dest_ = dir_ / "root/dest/";
  }

  std::string ArchivePath() const { return dir_ / "archive.zip"; }

  // Writes bytes as the archive and extracts it through the export.
  int Extract(const std::string& bytes) {
    WriteFile(ArchivePath(), bytes);
    return ExtractFile(ArchivePath());
  }
  int ExtractFile(const std::string& archive) {
    int result = 99;
    printed_ = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), dest_.c_str()); });
    return result;
  }

  // The files opened besides the archive, which is only ever opened for reading.
  std::vector<zrvarn::test::ToolCall> OutputOpens() const {
    std::vector<zrvarn::test::ToolCall> opens;
    for (const auto& call : Tool().CallsOf("ZRfopen")) {
      if (call.path != ArchivePath()) {
        opens.push_back(call);
      } else {
        EXPECT_EQ(call.mode, "rb");
      }
    }
    return opens;
  }

  // Everything below root, "keep.txt" included.
  std::vector<std::string> RootTree() const { return ListTree(dir_.path() / "root"); }
  std::string Dest(const std::string& name) const { return dest_ + name; }

  TempDir dir_;
  std::string dest_;
  std::string printed_;
};

std::vector<RawEntry> FiveStoredEntries() {
  return {RawEntry{"1.txt", "one"}, RawEntry{"2.txt", "two"}, RawEntry{"3.txt", "three"}, RawEntry{"4.txt", "four"},
          RawEntry{"5.txt", "five"}};
}

std::string FlipByte(std::string bytes, size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  return bytes;
}

// The five entries with the third stored under another method or flags.
std::string FiveWithThirdAs(uint16_t method, uint16_t flags) {
  auto entries = FiveStoredEntries();
  entries[2].method = method;
  entries[2].flags = flags;
  return BuildZip(entries).bytes;
}

// The five entries, with the byte that at picks out of their layout broken.
std::string FiveWithByteFlipped(size_t (*at)(const RawArchive&), RawOptions options = {}) {
  const RawArchive a = BuildZip(FiveStoredEntries(), options);
  return FlipByte(a.bytes, at(a));
}

// The five entries, every record giving its sizes and offset through a Zip64
// field, the third's changed by change.
std::string FiveThroughZip64(void (*change)(RawEntry&) = nullptr) {
  auto entries = FiveStoredEntries();
  for (RawEntry& entry : entries) entry.zip64Central = true;
  if (change != nullptr) change(entries[2]);
  return BuildZip(entries).bytes;
}

struct FailureCase {
  const char* label;
  std::function<std::string()> archive;
  std::string printed;             // "<dest>" stands for the destination prefix
  std::vector<std::string> tree;   // below root; "keep.txt" is always there
  int result;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.label; }

class ExtractionOutcomeTest : public ExtractionTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ExtractionOutcomeTest, PrintsWalksAndLeavesWhatTheCaseSays) {
  const FailureCase& c = GetParam();
  EXPECT_EQ(Extract(c.archive()), c.result);
  EXPECT_EQ(printed_, WithDest(c.printed, dest_));
  std::vector<std::string> tree = c.tree;
  tree.push_back("keep.txt");
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(RootTree(), tree);
}

const std::vector<std::string> kFirstTwo = {"dest/", "dest/1.txt", "dest/2.txt"};

INSTANTIATE_TEST_SUITE_P(
    Archives, ExtractionOutcomeTest,
    testing::Values(
        FailureCase{"all_five_into_a_missing_destination", [] { return BuildZip(FiveStoredEntries()).bytes; }, "",
                    {"dest/", "dest/1.txt", "dest/2.txt", "dest/3.txt", "dest/4.txt", "dest/5.txt"}, 0},
        // The third entry is written whole, then fails its CRC-32; the walk stops there.
        FailureCase{"crc_mismatch_in_the_third_of_five",
                    [] { return FiveWithByteFlipped([](const RawArchive& a) { return a.dataStarts[2]; }); },
                    "error -105 with zipfile in unzCloseCurrentFile\n",
                    {"dest/", "dest/1.txt", "dest/2.txt", "dest/3.txt"}, -1},
        FailureCase{"damaged_second_central_record",
                    [] { return FiveWithByteFlipped([](const RawArchive& a) { return a.centralRecords[1]; }); },
                    "error -103 with zipfile in unzGoToNextFile\n", {"dest/", "dest/1.txt"}, -1},
        // minizip reads the last record's fixed part, then fails to read its name, which runs past the file.
        FailureCase{"last_central_record_whose_name_runs_past_the_file",
                    [] {
                      RawArchive a = BuildZip(FiveStoredEntries());
                      a.bytes[a.centralRecords[4] + 28] = '\xFF';
                      a.bytes[a.centralRecords[4] + 29] = '\xFF';
                      return a.bytes;
                    },
                    "error -1 with zipfile in unzGetCurrentFileInfo\n",
                    {"dest/", "dest/1.txt", "dest/2.txt", "dest/3.txt", "dest/4.txt"}, -1},
        FailureCase{"damaged_first_central_record",
                    [] { return FiveWithByteFlipped([](const RawArchive& a) { return a.centralRecords[0]; }); },
                    "error -103 with zipfile in unzGetCurrentFileInfo\n", {}, -1},
        FailureCase{"damaged_local_header",
                    [] { return FiveWithByteFlipped([](const RawArchive& a) { return a.localHeaders[2]; }); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"truncated_archive",
                    [] {
                      const RawArchive a = BuildZip(FiveStoredEntries());
                      return a.bytes.substr(0, a.centralRecords[2]);
                    },
                    "", {}, -1},
        FailureCase{"not_an_archive", [] { return "just some text, no end record\n"s; }, "", {}, -1},
        FailureCase{"empty_file", [] { return ""s; }, "", {}, -1},
        // minizip 1.1 cannot open it, yet it is a well-formed archive of nothing.
        FailureCase{"empty_archive", [] { return BuildZip({}).bytes; }, "", {}, 0},
        FailureCase{"empty_archive_with_a_comment", [] { return BuildZip({}, RawOptions{std::nullopt, "nothing"}).bytes; },
                    "", {}, 0},
        FailureCase{"empty_record_with_trailing_bytes", [] { return BuildZip({}).bytes + "x"; }, "", {}, -1},
        // Methods not decoded are refused before anything is written for them.
        // PPMd data whose header ("th") asks for restoration method 6, which is not decoded.
        FailureCase{"ppmd_entry_of_an_unknown_restoration", [] { return FiveWithThirdAs(98, 0); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"unsupported_method_wavpack", [] { return FiveWithThirdAs(97, 0); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"unsupported_method_jpeg", [] { return FiveWithThirdAs(96, 0); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"unsupported_method_tokenized", [] { return FiveWithThirdAs(7, 0); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"unsupported_method_reduced", [] { return FiveWithThirdAs(2, 0); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"unknown_method", [] { return FiveWithThirdAs(77, 0); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"encrypted_bzip2_entry", [] { return FiveWithThirdAs(12, 1); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        // Decoded methods: bytes that are no data of the method are damaged data; the new file stays as it got.
        FailureCase{"bzip2_entry_holding_plain_text", [] { return FiveWithThirdAs(12, 0); },
                    "error -3 with zipfile in unzReadCurrentFile\n", {"dest/", "dest/1.txt", "dest/2.txt", "dest/3.txt"},
                    -1},
        FailureCase{"shrunk_entry_holding_plain_text", [] { return FiveWithThirdAs(1, 0); },
                    "error -3 with zipfile in unzReadCurrentFile\n", {"dest/", "dest/1.txt", "dest/2.txt", "dest/3.txt"},
                    -1},
        FailureCase{"imploded_entry_holding_plain_text", [] { return FiveWithThirdAs(6, 0); },
                    "error -3 with zipfile in unzReadCurrentFile\n", {"dest/", "dest/1.txt", "dest/2.txt", "dest/3.txt"},
                    -1},
        FailureCase{"unsupported_method_terse", [] { return FiveWithThirdAs(10, 0); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"unsupported_method_aes", [] { return FiveWithThirdAs(99, 1); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"encrypted_stored_entry", [] { return FiveWithThirdAs(0, 1); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"encrypted_deflated_entry", [] { return FiveWithThirdAs(8, 1); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        // The count bounds the walk, also when more records follow.
        FailureCase{"count_below_the_records",
                    [] { return BuildZip(FiveStoredEntries(), RawOptions{2, ""}).bytes; }, "", kFirstTwo, 0},
        FailureCase{"count_above_the_records",
                    [] { return BuildZip({RawEntry{"1.txt", "one"}, RawEntry{"2.txt", "two"}}, RawOptions{3, ""}).bytes; },
                    "error -103 with zipfile in unzGoToNextFile\n", kFirstTwo, -1},
        // An overflowed count without Zip64 records: the central directory's end bounds the walk.
        FailureCase{"overflowed_count_without_zip64",
                    [] { return BuildZip(FiveStoredEntries(), RawOptions{0xFFFF, "comment"}).bytes; }, "",
                    {"dest/", "dest/1.txt", "dest/2.txt", "dest/3.txt", "dest/4.txt", "dest/5.txt"}, 0},
        FailureCase{"overflowed_count_with_a_damaged_record",
                    [] {
                      return FiveWithByteFlipped([](const RawArchive& a) { return a.centralRecords[3]; },
                                                 RawOptions{0xFFFF, ""});
                    },
                    "error -103 with zipfile in unzGoToNextFile\n",
                    {"dest/", "dest/1.txt", "dest/2.txt", "dest/3.txt"}, -1},
        // An earlier entry's directory stands where the file should go: refused by
        // the names before anything is opened, skipped, the walk goes on.
        FailureCase{"file_where_an_earlier_entry_made_a_directory",
                    [] {
                      return BuildZip({RawEntry{"a/", ""}, RawEntry{"a", "file"}, RawEntry{"b.txt", "bee"}}).bytes;
                    },
                    "error conflicting entry a, skipped\n", {"dest/", "dest/a/", "dest/b.txt"}, -1},
        // Central records with Zip64 sizes and offsets, as APPNOTE reads them in every build.
        FailureCase{"zip64_central_records", [] { return FiveThroughZip64(); }, "",
                    {"dest/", "dest/1.txt", "dest/2.txt", "dest/3.txt", "dest/4.txt", "dest/5.txt"}, 0},
        FailureCase{"zip64_offset_past_the_end",
                    [] { return FiveThroughZip64([](RawEntry& e) { e.zip64Offset = uint64_t{1} << 33; }); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"zip64_offset_of_another_local_header",
                    [] { return FiveThroughZip64([](RawEntry& e) { e.zip64Offset = 0; }); },
                    "error -103 with zipfile in unzOpenCurrentFilePassword\n", kFirstTwo, -1},
        FailureCase{"zip64_record_with_a_crc_mismatch",
                    [] { return FiveThroughZip64([](RawEntry& e) { e.crc = zrvarn::test::Crc32(e.data) ^ 1; }); },
                    "error -105 with zipfile in unzCloseCurrentFile\n",
                    {"dest/", "dest/1.txt", "dest/2.txt", "dest/3.txt"}, -1},
        FailureCase{"directory_entries_only", [] { return BuildZip({RawEntry{"a/", ""}, RawEntry{"a/b/", ""}}).bytes; },
                    "", {"dest/", "dest/a/", "dest/a/b/"}, 0},
        FailureCase{"empty_entry", [] { return BuildZip({RawEntry{"empty", ""}, RawEntry{"z/empty", "", 8}}).bytes; },
                    "", {"dest/", "dest/empty", "dest/z/", "dest/z/empty"}, 0}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// Info-ZIP's unzip and Python's zipfile, where installed, test every entry of the archive at path whole.
void ExpectPeersAccept(const std::string& path) {
  std::string output;
  if (zrvarn::test::HaveTool("unzip")) {
    EXPECT_EQ(zrvarn::test::RunCommand("unzip -tqq " + zrvarn::test::ShellQuote(path), &output), 0) << output;
  }
  if (zrvarn::test::HaveTool("python3")) {
    EXPECT_EQ(zrvarn::test::RunCommand("python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() "
                                       "is not None)' " + zrvarn::test::ShellQuote(path),
                                       &output),
              0)
        << output;
  }
}

// The byte-built archives are sound before a test breaks them: peer readers agree.
TEST_F(ExtractionTest, UndamagedByteBuiltArchivesPassPeerReaders) {
  auto entries = FiveStoredEntries();
  entries.push_back(RawEntry{"deflated/text.txt", zrvarn::test::TextBytes(50000, 5), 8});
  entries.push_back(RawEntry{"dir/", ""});
  entries.push_back(RawEntry{std::string(200, 'd') + "/" + std::string(99, 'f'), "long"});
  WriteFile(ArchivePath(), BuildZip(entries, RawOptions{std::nullopt, "comment"}).bytes);
  ExpectPeersAccept(ArchivePath());
}

// Small entries whose central records carry their sizes and offsets in Zip64
// fields, stored and deflated, behind a plain one: peers read them, and so
// do both builds.
TEST_F(ExtractionTest, Zip64SizesAndOffsetsOfSmallEntriesAreRead) {
  std::vector<RawEntry> entries = {RawEntry{"plain.txt", "plain"}, RawEntry{"stored.txt", "stored through Zip64"},
                                   RawEntry{"deflated/text.txt", zrvarn::test::TextBytes(70000, 4), 8},
                                   RawEntry{"empty.txt", ""}};
  for (size_t i = 1; i < entries.size(); ++i) entries[i].zip64Central = true;
  entries[2].centralExtra = zrvarn::test::ExtraBlock(0x5455, std::string("\x01\0\0\0\0", 5));
  WriteFile(ArchivePath(), BuildZip(entries).bytes);
  ExpectPeersAccept(ArchivePath());
  EXPECT_EQ(ExtractFile(ArchivePath()), 0);
  EXPECT_EQ(printed_, "");
  for (const RawEntry& entry : entries) EXPECT_EQ(ReadFile(Dest(entry.name)), entry.data) << entry.name;
}

TEST_F(ExtractionTest, TheThirdEntryOfACrcMismatchStaysWhole) {
  const RawArchive a = BuildZip(FiveStoredEntries());
  ASSERT_EQ(Extract(FlipByte(a.bytes, a.dataStarts[2])), -1);
  EXPECT_EQ(ReadFile(Dest("3.txt")), std::string(1, static_cast<char>('t' ^ 0x5A)) + "hree");
}

// An existing file is replaced only by a whole, correct entry; whatever
// fails, it keeps its bytes, and no file of the attempt is left beside it.
struct ReplacementCase {
  const char* label;
  std::function<std::string()> archive;  // the archive's bytes; its first entry is a.txt
  int result;
  const char* printed;
  const char* content;  // of dest/a.txt afterwards
};

std::ostream& operator<<(std::ostream& os, const ReplacementCase& c) { return os << c.label; }

const std::string kNewContent = zrvarn::test::TextBytes(30000, 7);

// a.txt deflated, its stream replaced by stored when given, then b.txt.
std::string ArchiveOfNewContent(std::optional<std::string> stored = std::nullopt) {
  RawEntry entry{"a.txt", kNewContent, 8};
  entry.stored = std::move(stored);
  return BuildZip({entry, RawEntry{"b.txt", "bee"}}).bytes;
}

class ExistingFileTest : public ExtractionTest, public testing::WithParamInterface<ReplacementCase> {};

TEST_P(ExistingFileTest, IsReplacedOnlyByAWholeCorrectEntry) {
  const ReplacementCase& c = GetParam();
  WriteFile(Dest("a.txt"), "the caller's own bytes");
  EXPECT_EQ(Extract(c.archive()), c.result);
  EXPECT_EQ(printed_, WithDest(c.printed, dest_));
  EXPECT_EQ(ReadFile(Dest("a.txt")), c.content);
  std::vector<std::string> expected = {"dest/", "dest/a.txt", "keep.txt"};
  if (c.result == 0) expected.insert(expected.begin() + 2, "dest/b.txt");
  EXPECT_EQ(RootTree(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, ExistingFileTest,
    testing::Values(
        ReplacementCase{"good_entry", [] { return ArchiveOfNewContent(); }, 0, "", kNewContent.c_str()},
        ReplacementCase{"stored_entry_with_a_crc_mismatch",
                        [] {
                          const RawArchive a = BuildZip({RawEntry{"a.txt", "new"}, RawEntry{"b.txt", "bee"}});
                          return FlipByte(a.bytes, a.dataStarts[0]);
                        },
                        -1, "error -105 with zipfile in unzCloseCurrentFile\n", "the caller's own bytes"},
        // Good blocks for 10000 bytes, then a block of the reserved type 3.
        ReplacementCase{"deflate_data_damaged_half_way",
                        [] {
                          return ArchiveOfNewContent(zrvarn::test::Deflate(kNewContent.substr(0, 10000), false) +
                                                     "\x07" + std::string(100, 'x'));
                        },
                        -1,
                        "error -3 with zipfile in unzReadCurrentFile\n", "the caller's own bytes"},
        // Data cut short, their end never reached: damaged data, of any method.
        ReplacementCase{"deflate_data_cut_short",
                        [] { return ArchiveOfNewContent(zrvarn::test::Deflate(kNewContent).substr(0, 5000)); }, -1,
                        "error -3 with zipfile in unzReadCurrentFile\n", "the caller's own bytes"},
        // Stored data end with the bytes the entry holds: fewer than it declares is a CRC mismatch.
        ReplacementCase{"stored_data_shorter_than_declared",
                        [] {
                          RawEntry entry{"a.txt", "new"};
                          entry.stored = "ne";
                          return BuildZip({entry, RawEntry{"b.txt", "bee"}}).bytes;
                        },
                        -1, "error -105 with zipfile in unzCloseCurrentFile\n", "the caller's own bytes"},
        ReplacementCase{"deflate_data_that_end_early",
                        [] { return ArchiveOfNewContent(zrvarn::test::Deflate(kNewContent.substr(0, 1000))); },
                        -1, "error -105 with zipfile in unzCloseCurrentFile\n", "the caller's own bytes"}),
    [](const testing::TestParamInfo<ReplacementCase>& info) { return std::string(info.param.label); });

TEST_F(ExtractionTest, ANewFileOfAFailingEntryStaysAsFarAsItGotBesideReplacedOnes) {
  WriteFile(Dest("old.txt"), "old");
  const RawArchive a = BuildZip({RawEntry{"old.txt", "replaced"}, RawEntry{"new.txt", "partial"}});
  EXPECT_EQ(Extract(FlipByte(a.bytes, a.dataStarts[1])), -1);
  EXPECT_EQ(ReadFile(Dest("old.txt")), "replaced");
  EXPECT_EQ(ReadFile(Dest("new.txt")), std::string(1, static_cast<char>('p' ^ 0x5A)) + "artial");
  EXPECT_EQ(RootTree(), (std::vector<std::string>{"dest/", "dest/new.txt", "dest/old.txt", "keep.txt"}));
}

TEST_F(ExtractionTest, RefusedEntriesOpenNoOutputFile) {
  auto entries = FiveStoredEntries();
  entries[0].method = 98;
  ASSERT_EQ(Extract(BuildZip(entries).bytes), -1);
  // Workers may have written the later entries ahead of the walk: their
  // files are gone again, and the refused entry's was never opened.
  for (const zrvarn::test::ToolCall& call : OutputOpens()) EXPECT_NE(call.path, Dest("1.txt"));
  EXPECT_EQ(RootTree(), (std::vector<std::string>{"keep.txt"}));
}

TEST_F(ExtractionTest, DamagedDeflateDataLeavesThePartWrittenSoFar) {
  // Good deflate blocks for the first 100000 bytes, then a block of the
  // reserved type 3: inflating fails there, half way through the entry.
  const std::string data = zrvarn::test::TextBytes(300000, 3);
  RawEntry damaged{"big.txt", data, 8};
  damaged.stored = zrvarn::test::Deflate(data.substr(0, 100000), false) + "\x07" + std::string(100, 'x');
  EXPECT_EQ(Extract(BuildZip({damaged, RawEntry{"after.txt", "after"}}).bytes), -1);
  EXPECT_EQ(printed_, "error -3 with zipfile in unzReadCurrentFile\n");
  const std::string written = ReadFile(Dest("big.txt"));
  // Whole blocks as they were read; the block that met the damage is lost.
  EXPECT_GT(written.size(), 0u);
  EXPECT_LE(written.size(), 100000u);
  EXPECT_TRUE(written == data.substr(0, written.size())) << "what was written is not the data's beginning";
  EXPECT_EQ(RootTree(), (std::vector<std::string>{"dest/", "dest/big.txt", "keep.txt"}));
}

TEST_F(ExtractionTest, HostileNamesAreReportedAndOnlySafeEntriesExtracted) {
  // Each stored name, and the name its line shows natively: written on MS-DOS
  // (as these entries say), a '\\' separates there as '/', and so it prints.
  // Windows prints the stored names. A NUL is shown escaped everywhere.
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"../x", "../x"},  {"a/../../x", "a/../../x"}, {"/abs/x", "/abs/x"},           {"\\x", "/x"},
      {"C:x", "C:x"},    {"C:\\x", "C:/x"},          {"a\\..\\..\\x", "a/../../x"}, {"..", ".."},
      {"../", "../"},    {"a\0../../x"s, "a\\x00../../x"}};
  std::vector<RawEntry> entries = {RawEntry{"safe/first.txt", "first"}};
  for (const auto& name : hostile) entries.push_back(RawEntry{name.first, "evil"});
  entries.push_back(RawEntry{"last.txt", "last"});
  EXPECT_EQ(Extract(BuildZip(entries).bytes), -1);

  std::string expected;
  for (const auto& name : hostile) {
    const std::string shown = zrvarn::platform::kWindowsPathRules && name.first.find('\0') == std::string::npos
                                  ? name.first
                                  : name.second;
    expected += "error unsafe entry name " + shown + ", skipped\n";
  }
  EXPECT_EQ(printed_, expected);
  EXPECT_EQ(RootTree(), (std::vector<std::string>{"dest/", "dest/last.txt", "dest/safe/", "dest/safe/first.txt",
                                                  "keep.txt"}));
  EXPECT_EQ(ListTree(dir_.path()), (std::vector<std::string>{"archive.zip", "root/", "root/dest/", "root/dest/last.txt",
                                                             "root/dest/safe/", "root/dest/safe/first.txt",
                                                             "root/keep.txt"}));
  // Nothing was even tried for them.
  for (const auto& call : Tool().calls) EXPECT_EQ(call.path.find(".."), std::string::npos) << call.path;
}

// Data under an empty name (libzip's filename_empty.zip and
// filename_duplicate_empty.zip have such entries, stored or deflated) can be
// written nowhere: each is refused as an unsafe name with its line, nothing is
// made for it, not even the destination, and the call fails.
struct EmptyNameCase {
  const char* label;
  std::vector<RawEntry> entries;
  std::string printed;
  std::vector<std::string> tree;  // below root
};

std::ostream& operator<<(std::ostream& os, const EmptyNameCase& c) { return os << c.label; }

class EmptyNameTest : public ExtractionTest, public testing::WithParamInterface<EmptyNameCase> {};

const std::string kEmptyNameLine = "error unsafe entry name , skipped\n";

TEST_P(EmptyNameTest, IsRefusedAsUnsafeAndNothingIsMade) {
  const EmptyNameCase& c = GetParam();
  EXPECT_EQ(Extract(BuildZip(c.entries).bytes), -1);
  EXPECT_EQ(printed_, c.printed);
  EXPECT_EQ(RootTree(), c.tree);
  EXPECT_TRUE(OutputOpens().empty());
  if (c.tree == std::vector<std::string>{"keep.txt"}) {
    EXPECT_TRUE(Tool().CallsOf("ZRMkdir").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EmptyNameTest,
    testing::Values(EmptyNameCase{"one_stored", {RawEntry{"", "the data of no name"}}, kEmptyNameLine, {"keep.txt"}},
                    EmptyNameCase{"one_deflated", {RawEntry{"", std::string(1000, 'x'), 8}}, kEmptyNameLine, {"keep.txt"}},
                    EmptyNameCase{"two_of_them",
                                  {RawEntry{"", "first"}, RawEntry{"", "second, longer"}},
                                  kEmptyNameLine + kEmptyNameLine,
                                  {"keep.txt"}},
                    EmptyNameCase{"with_no_data", {RawEntry{"", ""}}, kEmptyNameLine, {"keep.txt"}},
                    EmptyNameCase{"among_others",
                                  {RawEntry{"", "none"}, RawEntry{"later/", ""}},
                                  kEmptyNameLine,
                                  {"dest/", "dest/later/", "keep.txt"}}),
    [](const testing::TestParamInfo<EmptyNameCase>& info) { return std::string(info.param.label); });

TEST_F(ExtractionTest, DirectoryEntryIsMadeBeforeItsFileOpensAtFirstTry) {
  // The walk's own calls: a worker writing ahead may open the file before the directory is there.
  zrvarn::test::SetThreads("1");
  zrvarn::test::fs::create_directories(dest_);
  const int result = Extract(BuildZip({RawEntry{"a/", ""}, RawEntry{"a/b.txt", "bee"}}).bytes);
  zrvarn::test::SetThreads(nullptr);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Tool().CallsOf("ZRMkdir").size(), 1u);
  EXPECT_EQ(Tool().CallsOf("ZRMkdir").at(0).path, Dest("a/"));
  ASSERT_EQ(OutputOpens().size(), 1u);  // the file once
  EXPECT_EQ(OutputOpens()[0].path, Dest("a/b.txt"));
  EXPECT_EQ(ReadFile(Dest("a/b.txt")), "bee");
}

TEST_F(ExtractionTest, MissingDirectoriesAreMadeAlongTheParentPath) {
  ASSERT_EQ(Extract(BuildZip({RawEntry{"x/y/z.txt", "zed"}}).bytes), 0);
  EXPECT_EQ(printed_, "");
  const auto mkdirs = Tool().CallsOf("ZRMkdir");
  ASSERT_GE(mkdirs.size(), 3u);
  EXPECT_EQ(mkdirs[mkdirs.size() - 3].path, dir_ / "root/dest");
  EXPECT_EQ(mkdirs[mkdirs.size() - 2].path, Dest("x"));
  EXPECT_EQ(mkdirs.back().path, Dest("x/y"));
  // Every leading part of the parent path, shortest first, the destination's ancestors included.
  const std::string parent = Dest("x/y");
  for (size_t i = 0; i < mkdirs.size(); ++i) {
    EXPECT_EQ(parent.compare(0, mkdirs[i].path.size(), mkdirs[i].path), 0) << mkdirs[i].path;
    if (i > 0) {
      EXPECT_GT(mkdirs[i].path.size(), mkdirs[i - 1].path.size());
    }
  }
  EXPECT_EQ(OutputOpens().size(), 2u);  // the failed first try, the second
  EXPECT_EQ(ReadFile(Dest("x/y/z.txt")), "zed");
}

TEST_F(ExtractionTest, DirectoryThatCannotBeMadeIsReportedAndTheWalkGoesOn) {
  Tool().failMkdir = true;
  zrvarn::test::fs::create_directories(dest_);
  ASSERT_EQ(Extract(BuildZip({RawEntry{"a/", ""}, RawEntry{"b.txt", "bee"}}).bytes), -1);
  EXPECT_EQ(printed_, "error creating directory " + Dest("a/") + "\n");
  EXPECT_EQ(RootTree(), (std::vector<std::string>{"dest/", "dest/b.txt", "keep.txt"}));
}

TEST_F(ExtractionTest, TopLevelFileLandsInADestinationThatDoesNotExistYet) {
  dest_ = dir_ / "root/missing/deeper/";
  ASSERT_EQ(Extract(BuildZip({RawEntry{"top.txt", "top"}, RawEntry{"x/y.txt", "why"}}).bytes), 0);
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(ReadFile(Dest("top.txt")), "top");
  EXPECT_EQ(ReadFile(Dest("x/y.txt")), "why");
}

// A name written on MS-DOS separates its directories with '\\' on every
// platform: the directory is made below a destination that ends in '/'.
// Natively the line shows the name with '/', as its output path has it.
TEST_F(ExtractionTest, BackslashNameFromADosHostMakesItsDirectoryOnASlashDestination) {
  Tool().failOpenForWrite = true;
  ASSERT_EQ(Extract(BuildZip({RawEntry{"dir\\file.txt", "f"}, RawEntry{"next.txt", "n"}}).bytes), -1);
  const std::string output = zrvarn::platform::kWindowsPathRules ? "dir\\file.txt" : "dir/file.txt";
  EXPECT_EQ(printed_, "error opening " + Dest(output) + "\nerror opening " + Dest("next.txt") + "\n");
  std::vector<std::string> made;
  for (const auto& call : Tool().CallsOf("ZRMkdir")) made.push_back(call.path);
  EXPECT_NE(std::find(made.begin(), made.end(), Dest("dir")), made.end()) << "the name's directory is made";
}

// From a Unix host a '\\' is a character of the file name where only '/'
// separates: natively nothing is made for "dir"; Windows makes it all the same.
TEST_F(ExtractionTest, BackslashNameFromAUnixHostIsOneFileNatively) {
  RawEntry entry{"dir\\file.txt", "f"};
  entry.madeBy = 0x031E;
  ASSERT_EQ(Extract(BuildZip({entry, RawEntry{"sub/next.txt", "n"}}).bytes), 0);
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(ReadFile(Dest("dir\\file.txt")), "f");
  if (zrvarn::platform::kWindowsPathRules) {
    EXPECT_EQ(RootTree(), (std::vector<std::string>{"dest/", "dest/dir/", "dest/dir/file.txt", "dest/sub/",
                                                    "dest/sub/next.txt", "keep.txt"}));
  } else {
    EXPECT_EQ(RootTree(), (std::vector<std::string>{"dest/", "dest/dir\\file.txt", "dest/sub/", "dest/sub/next.txt",
                                                    "keep.txt"}));
    for (const auto& call : Tool().CallsOf("ZRMkdir")) EXPECT_NE(call.path.rfind(Dest("dir"), 0), 0u) << call.path;
  }
}

TEST_F(ExtractionTest, WithoutPathsFilesLandFlatAndDirectoryEntriesArePassedOver) {
  WriteFile(ArchivePath(),
            BuildZip({RawEntry{"a/", ""}, RawEntry{"a/b.txt", "bee"}, RawEntry{"c\\d/e.txt", "e"}}).bytes);
  zlib_filefunc64_def definition = zrvarn::ArchiveFileDefinition();
  zrvarn::UnzipReader archive(unzOpen2_64(ArchivePath().c_str(), &definition));
  ASSERT_TRUE(archive);
  zrvarn::ArchiveExtractor extractor;
  int result = 99;
  printed_ = CaptureStdout([&] { result = extractor.ExtractAll(archive.get(), dest_.c_str(), 1, nullptr, ArchivePath().c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(RootTree(), (std::vector<std::string>{"dest/", "dest/b.txt", "dest/e.txt", "keep.txt"}));
}

TEST_F(ExtractionTest, DestinationIsAPlainPrefix) {
  dest_ = dir_ / "root/out";
  ASSERT_EQ(Extract(BuildZip({RawEntry{"a.txt", "a"}}).bytes), 0);
  EXPECT_EQ(RootTree(), (std::vector<std::string>{"keep.txt", "outa.txt"}));
}

TEST_F(ExtractionTest, ExistingFileIsReplaced) {
  WriteFile(Dest("a.txt"), "an older and longer content");
  ASSERT_EQ(Extract(BuildZip({RawEntry{"a.txt", "new"}}).bytes), 0);
  EXPECT_EQ(ReadFile(Dest("a.txt")), "new");
}

TEST_F(ExtractionTest, LongNamesAreExtractedWhole) {
  // 300 bytes in parts a file system takes (at most 255 each), and one part of exactly 255.
  const std::string longName = std::string(200, 'd') + "/" + std::string(99, 'f');
  const std::string part255 = std::string(251, 'p') + ".txt";
  ASSERT_EQ(longName.size(), 300u);
  ASSERT_EQ(Extract(BuildZip({RawEntry{longName, "long"}, RawEntry{part255, "255"}}).bytes), 0);
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(ReadFile(Dest(longName)), "long");
  EXPECT_EQ(ReadFile(Dest(part255)), "255");
}

TEST_F(ExtractionTest, ArchivePathNamingNoFileFailsSilently) {
  EXPECT_EQ(ExtractFile(dir_ / "missing.zip"), -1);
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(RootTree(), (std::vector<std::string>{"keep.txt"}));
  EXPECT_TRUE(Tool().CallsOf("ZRfopen").empty());
}

TEST_F(ExtractionTest, NullArgumentsFail) {
  WriteFile(ArchivePath(), BuildZip({RawEntry{"a.txt", "a"}}).bytes);
  EXPECT_EQ(ZR_UnzipFileFromDir(nullptr, dest_.c_str()), -1);
  EXPECT_EQ(ZR_UnzipFileFromDir(ArchivePath().c_str(), nullptr), -1);
}

TEST_F(ExtractionTest, NullDestinationReachingTheWorkerIsAnAllocationFailure) {
  WriteFile(ArchivePath(), BuildZip({RawEntry{"a.txt", "a"}, RawEntry{"b.txt", "b"}}).bytes);
  zrvarn::ArchiveExtractor extractor;
  int result = 0;
  printed_ = CaptureStdout([&] { result = extractor.Extract(ArchivePath().c_str(), nullptr); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(printed_, "Error allocating memory\n");
}

TEST_F(ExtractionTest, OpenFailureOfEveryOutputFileGoesOnAndFails) {
  Tool().failOpenForWrite = true;
  ASSERT_EQ(Extract(BuildZip({RawEntry{"a.txt", "a"}, RawEntry{"d/b.txt", "b"}}).bytes), -1);
  EXPECT_EQ(printed_, "error opening " + Dest("a.txt") + "\nerror opening " + Dest("d/b.txt") + "\n");
}

// Into an empty destination nothing is looked for before it is written, yet
// a name that an earlier entry of the call wrote gets the replacement: a
// later, failing a.txt (under any spelling of the name) leaves the good one.
TEST_F(ExtractionTest, AFailingDuplicateLeavesTheGoodFileBeforeIt) {
  const std::string crcLine = "error -105 with zipfile in unzCloseCurrentFile\n";
  std::vector<std::pair<std::string, std::string>> spellings = {
      {"d/a.txt", crcLine}, {"D/A.TXT", crcLine}, {"d//a.txt", crcLine}, {"d/./a.txt", crcLine}};
#if defined(_WIN32)
  // Windows would drop a trailing dot or blank on one road to the file and
  // keep it on another: such spellings are refused before anything is opened.
  spellings.insert(spellings.end(), {{"d\\a.txt", crcLine},
                                     {"d/a.txt.", "error unsafe entry name d/a.txt., skipped\n"},
                                     {"d/A.txt ", "error unsafe entry name d/A.txt , skipped\n"}});
#endif
  for (const auto& [again, line] : spellings) {
    TempDir dir;
    dest_ = dir / "dest/";
    RawEntry bad{again, "the bad one"};
    bad.crc = 0xDEADBEEF;
    const int result = Extract(BuildZip({RawEntry{"d/a.txt", "the good one"}, bad}).bytes);
    if (again == "D/A.TXT" && zrvarn::test::fs::exists(dir.path() / "dest/D")) continue;  // a case-sensitive disk
    EXPECT_EQ(result, -1) << again;
    EXPECT_EQ(printed_, line) << again;
    EXPECT_EQ(ReadFile(Dest("d/a.txt")), "the good one") << again;
    EXPECT_EQ(ListTree(dir.path() / "dest"), (std::vector<std::string>{"d/", "d/a.txt"})) << again;
  }
}

// A second central record for the same bytes and name, with a CRC-32 and an
// uncompressed size of its own, is no repeat: it is refused, not passed over.
TEST_F(ExtractionTest, ARecordForgedForAnotherEntrysBytesIsRefused) {
  RawEntry real{"a.txt", zrvarn::test::TextBytes(2000, 4), 8, 8};  // data descriptor flag: local sizes not compared
  RawArchive a = BuildZip({real, RawEntry{"b.txt", "bee"}});
  // A third record: a.txt's, with its CRC-32 and uncompressed size changed.
  const size_t first = a.centralRecords[0];
  std::string forged = a.bytes.substr(first, a.centralRecords[1] - first);
  forged[16] = static_cast<char>(forged[16] ^ 0x01);   // CRC-32
  forged[24] = static_cast<char>(forged[24] ^ 0x10);   // uncompressed size
  std::string bytes = a.bytes.substr(0, a.endRecord) + forged + a.bytes.substr(a.endRecord);
  bytes[a.endRecord + forged.size() + 8] = 3;   // entries on this disk
  bytes[a.endRecord + forged.size() + 10] = 3;  // entries
  const uint32_t size = static_cast<uint32_t>(a.endRecord - a.centralRecords[0] + forged.size());
  for (int i = 0; i < 4; ++i) bytes[a.endRecord + forged.size() + 12 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  EXPECT_EQ(Extract(bytes), -1);
  EXPECT_EQ(printed_, "error overlapping entry a.txt, skipped\n");
  EXPECT_EQ(ReadFile(Dest("a.txt")), real.data);
  EXPECT_EQ(ReadFile(Dest("b.txt")), "bee");
}

// A Zip64 locator of the right signature but "2 disks" after the last central
// record, which minizip passes over, pointing at a fake Zip64 end record in
// the end record's comment that would put the directory behind the end
// record. The stored cover.bin's data run over the whole central directory:
// where minizip reads the directory, there the overlap rule looks.
TEST_F(ExtractionTest, AForgedZip64LocatorDoesNotMoveTheCentralDirectory) {
  using zrvarn::zip_records::WriteLittle;
  const RawArchive a = BuildZip({RawEntry{"a.txt", "alpha"}, RawEntry{"cover.bin", ""}});
  const size_t directorySize = a.endRecord - a.centralRecords[0];
  const size_t covered = directorySize + zrvarn::zip_records::kZip64LocatorSize;
  std::string bytes = a.bytes.substr(0, a.endRecord);
  auto put = [&bytes](size_t at, uint64_t value, int size) {
    WriteLittle(reinterpret_cast<unsigned char*>(&bytes[at]), value, size);
  };
  for (const size_t at : {a.localHeaders[1] + 18, a.localHeaders[1] + 22, a.centralRecords[1] + 20, a.centralRecords[1] + 24}) {
    put(at, covered, 4);  // cover.bin's sizes: up to the end record
  }
  const size_t endRecord = bytes.size() + zrvarn::zip_records::kZip64LocatorSize;
  const size_t fake = endRecord + zrvarn::zip_records::kEndSize;
  std::string locator(zrvarn::zip_records::kZip64LocatorSize, '\0');
  WriteLittle(reinterpret_cast<unsigned char*>(&locator[0]), zrvarn::zip_records::kZip64LocatorSignature, 4);
  WriteLittle(reinterpret_cast<unsigned char*>(&locator[8]), fake, 8);
  WriteLittle(reinterpret_cast<unsigned char*>(&locator[16]), 2, 4);  // disks
  std::string end = a.bytes.substr(a.endRecord);
  std::string fakeRecord(zrvarn::zip_records::kZip64EndSize, '\0');
  WriteLittle(reinterpret_cast<unsigned char*>(&fakeRecord[0]), zrvarn::zip_records::kZip64EndSignature, 4);
  WriteLittle(reinterpret_cast<unsigned char*>(&fakeRecord[48]), fake, 8);  // a directory of size 0, here
  WriteLittle(reinterpret_cast<unsigned char*>(&end[12]), covered, 4);  // the locator counted in, as minizip needs
  WriteLittle(reinterpret_cast<unsigned char*>(&end[20]), fakeRecord.size(), 2);
  bytes += locator + end + fakeRecord;
  EXPECT_EQ(Extract(bytes), -1);
  EXPECT_EQ(printed_, "error overlapping entry cover.bin, skipped\n");
  EXPECT_EQ(RootTree(), (std::vector<std::string>{"dest/", "dest/a.txt", "keep.txt"}));
}

// One failed entry, one line: control characters of names (C0 and C1) are
// escaped in what is printed, never in what is written.
TEST_F(ExtractionTest, EachFailedEntryPrintsOneLineWhateverItsName) {
  const std::vector<RawEntry> entries = {RawEntry{"f", "a file"}, RawEntry{"x\n/../error opening /etc/passwd", "unsafe"},
                                         RawEntry{"f/\x1B[2J\ty\r\x7F", "below a file"},
                                         RawEntry{"x\xC2\x85/../\xC2\x9B" "2J", "unsafe, with C1 controls"},
                                         RawEntry{"f/caf\xC3\xA9\xC2\x9B" "31m", "below a file, with a CSI"},
                                         RawEntry{"line\nfeed.txt", "written under its own name"}};
  EXPECT_EQ(Extract(BuildZip(entries).bytes), -1);
  std::string expected = "error unsafe entry name x\\n/../error opening /etc/passwd, skipped\n"
                         "error conflicting entry f/\\x1B[2J\\ty\\x0D\\x7F, skipped\n"
                         "error unsafe entry name x\\xC2\\x85/../\\xC2\\x9B2J, skipped\n"
                         "error conflicting entry f/caf\xC3\xA9\\xC2\\x9B31m, skipped\n";
#if defined(_WIN32)
  // Windows takes no control characters in file names at all.
  expected += "error opening " + Dest("line\\nfeed.txt") + "\n";
#else
  EXPECT_EQ(ReadFile(Dest("line\nfeed.txt")), "written under its own name");
#endif
  EXPECT_EQ(printed_, expected);
}

// A directory that the call made or found is not made again: entries deep
// below one directory cost its levels once, not once per entry.
TEST_F(ExtractionTest, DirectoriesAreMadeOncePerCall) {
  // The walk's own count: workers that write ahead make and remove directories of their own.
  zrvarn::test::SetThreads("1");
  std::string deep;
  for (int level = 0; level < 40; ++level) deep += "level" + std::to_string(level) + "/";
  Tool().failOpenForWrite = true;  // every entry fails, and makes its parent path
  std::vector<RawEntry> one = {RawEntry{deep + "f0", "x"}};
  ASSERT_EQ(Extract(BuildZip(one).bytes), -1);
  const size_t forOne = Tool().CallsOf("ZRMkdir").size();
  ASSERT_GE(forOne, 40u);
  zrvarn::test::ResetTool();
  Tool().failOpenForWrite = true;
  std::vector<RawEntry> many;
  for (int i = 0; i < 30; ++i) many.push_back(RawEntry{deep + "f" + std::to_string(i), "x"});
  many.push_back(RawEntry{deep + "sub/", ""});
  many.push_back(RawEntry{deep, ""});
  ASSERT_EQ(Extract(BuildZip(many).bytes), -1);
  EXPECT_EQ(Tool().CallsOf("ZRMkdir").size(), forOne + 1) << "only " << deep << "sub/ is new";
  zrvarn::test::SetThreads(nullptr);
}

#if !defined(_WIN32)
// The entry "full" is extracted onto a device node like /dev/full (a link to
// it would be replaced by the entry's file), which takes the open and
// refuses every write. Making the node needs root.
class WriteFailureTest : public ExtractionTest, public testing::WithParamInterface<size_t> {};

TEST_P(WriteFailureTest, StopsTheWalkWithTheWriteLine) {
  zrvarn::test::fs::create_directories(dest_);
  struct stat full;
  if (stat("/dev/full", &full) != 0 || mknod(Dest("full").c_str(), S_IFCHR | 0666, full.st_rdev) != 0) {
    GTEST_SKIP() << "no device node like /dev/full can be made here (root is needed)";
  }
  EXPECT_EQ(Extract(BuildZip({RawEntry{"full", std::string(GetParam(), 'w'), 8}, RawEntry{"never-written", "x"}}).bytes),
            -1);
  EXPECT_EQ(printed_, "error in writing extracted file\n");
  EXPECT_FALSE(zrvarn::test::fs::exists(Dest("never-written")));
}

// Whether the failure shows at a write or only when the stream is flushed at
// its close depends on the stream's buffering: either way one line, and a stop.
INSTANTIATE_TEST_SUITE_P(Sizes, WriteFailureTest, testing::Values(size_t{10}, size_t{8192}, size_t{100000}));
#endif

}  // namespace
