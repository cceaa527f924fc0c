// entry_check_test.cpp -- a check passes exactly what extraction extracts whole, names each failing entry, writes nothing.
//
// Every archive of the table is extracted into an empty destination and
// checked: the two results must agree, the check must report the entries
// and faults that the case names (the walk going on past each), print no
// line of its own and touch nothing but the archive.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "src/boundary/archive_extractor.h"
#include "src/extract/entry_check.h"
#include "src/platform/platform.h"
#include "recording_tool.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

using zrvarn::EntryFault;
using zrvarn::test::BuildZip;
using zrvarn::test::CaptureStdout;
using zrvarn::test::Deflate;
using zrvarn::test::ListTree;
using zrvarn::test::RawArchive;
using zrvarn::test::RawEntry;
using zrvarn::test::TempDir;
using zrvarn::test::Tool;
using zrvarn::test::WriteFile;

using Report = std::vector<std::pair<std::string, EntryFault>>;

class RecordingCheck : public zrvarn::EntryCheck {
 public:
  void Failed(const std::string& name, EntryFault fault) override { report.emplace_back(name, fault); }
  Report report;
};

struct CheckCase {
  const char* label;
  std::function<std::string()> archive;
  Report report;  // what the check reports, in order; empty: the archive is whole
};

std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.label; }

RawEntry Entry(const char* name, const char* data, void (*change)(RawEntry&) = nullptr) {
  RawEntry entry{name, data};
  if (change != nullptr) change(entry);
  return entry;
}

std::string Zip(const std::vector<RawEntry>& entries) { return BuildZip(entries).bytes; }

// The record of "b.txt" points at the local header of "a.txt", whose name
// has its length and whose data are its own: the same bytes under another
// name, which overlaps.
std::string TwoRecordsOnOneEntry() {
  std::vector<RawEntry> entries{RawEntry{"a.txt", "same"}, RawEntry{"b.txt", "same"}, RawEntry{"ok.txt", "ok"}};
  entries[1].zip64Central = true;
  entries[1].zip64Offset = 0;
  return BuildZip(entries).bytes;
}

std::string LocalSignatureBroken() {
  RawArchive a = BuildZip({RawEntry{"a.txt", "a"}, RawEntry{"b.txt", "b"}});
  a.bytes[a.localHeaders[1]] = 'X';
  return a.bytes;
}

// Go's dupdir.zip shape: a file entry, then entries below it, a directory of its name among them.
std::string EntriesBelowAFile() {
  return Zip({Entry("a/", ""), Entry("a/b", "file"), Entry("a/b/", ""), Entry("a/b/c", "below"), Entry("a/d", "ok")});
}

// The file entry "b.txt" is refused as overlapping: it makes nothing, so nothing is below a file.
std::string BelowAnEntryLeftOut() {
  std::vector<RawEntry> entries{RawEntry{"a.txt", "same"}, RawEntry{"b.txt", "same"}, RawEntry{"b.txt/c", "ok"}};
  entries[1].zip64Central = true;
  entries[1].zip64Offset = 0;
  return BuildZip(entries).bytes;
}

// Windows folds case: "a/b" needs the directory that the file "A" is there.
Report WhereCaseIsFolded(Report report) { return zrvarn::platform::kWindowsPathRules ? report : Report{}; }

const CheckCase kCases[] = {
    {"WholeStoredAndDeflated",
     [] { return Zip({Entry("d/", ""), Entry("d/a.txt", "alpha"), RawEntry{"b.txt", "bravo bravo bravo", 8}}); },
     {}},
    {"Empty file and directory only", [] { return Zip({Entry("e/", ""), Entry("e/empty", "")}); }, {}},
    {"UnsafeName", [] { return Zip({Entry("../up.txt", "u"), Entry("ok.txt", "ok")}); },
     {{"../up.txt", EntryFault::kUnsafeName}}},
    // libzip's filename_empty.zip and filename_duplicate_empty.zip shapes: data under no name.
    {"EmptyNames", [] { return Zip({Entry("", "data of no name"), Entry("ok.txt", "ok"), Entry("", "again")}); },
     {{"", EntryFault::kUnsafeName}, {"", EntryFault::kUnsafeName}}},
    {"CrcMismatch", [] { return Zip({Entry("bad.txt", "b", [](RawEntry& e) { e.crc = 0; }), Entry("ok.txt", "ok")}); },
     {{"bad.txt", EntryFault::kCrcMismatch}}},
    {"DamagedDeflate",
     [] { return Zip({Entry("bad.txt", "data", [](RawEntry& e) { e.method = 8; e.stored = "\xff\xff\xff\xff"; })}); },
     {{"bad.txt", EntryFault::kDamaged}}},
    {"DeflateCutShort",
     [] {
       return Zip({Entry("cut.txt", "some data to deflate, some data to deflate", [](RawEntry& e) {
         e.method = 8;
         const std::string whole = Deflate(e.data);
         e.stored = whole.substr(0, whole.size() / 2);
       })});
     },
     {{"cut.txt", EntryFault::kDamaged}}},
    {"UnsupportedMethod", [] { return Zip({Entry("m.txt", "m", [](RawEntry& e) { e.method = 99; })}); },
     {{"m.txt", EntryFault::kUnsupportedMethod}}},
    {"Encrypted", [] { return Zip({Entry("s.txt", "s", [](RawEntry& e) { e.flags = 1; })}); },
     {{"s.txt", EntryFault::kEncrypted}}},
    {"LocalHeaderBroken", LocalSignatureBroken, {{"b.txt", EntryFault::kBadRecord}}},
    {"Overlapping", TwoRecordsOnOneEntry, {{"b.txt", EntryFault::kOverlapping}}},
    // Paths that an earlier entry claimed as the other kind, judged by the names alone.
    {"EntriesBelowAFile", EntriesBelowAFile,
     {{"a/b/", EntryFault::kConflicting}, {"a/b/c", EntryFault::kConflicting}}},
    {"FileOfADirectoryEntrysName", [] { return Zip({Entry("d/", ""), Entry("d/e", "e"), Entry("d", "d")}); },
     {{"d", EntryFault::kConflicting}}},
    {"FileOfADirectoryOnTheWay", [] { return Zip({Entry("x/y/z", "z"), Entry("x/y", "y"), Entry("x", "x")}); },
     {{"x/y", EntryFault::kConflicting}, {"x", EntryFault::kConflicting}}},
    {"BelowAFileThroughEmptyAndDotParts", [] { return Zip({Entry("a", "a"), Entry("./a//b", "b")}); },
     {{"./a//b", EntryFault::kConflicting}}},
    {"TheSameFileTwiceIsNoConflict", [] { return Zip({Entry("a", "first"), Entry("a", "second"), Entry("b/", "")}); },
     {}},
    {"BelowAnEntryLeftOut", BelowAnEntryLeftOut, {{"b.txt", EntryFault::kOverlapping}}},
    {"BelowAFileOfAnotherCase", [] { return Zip({Entry("A", "a"), Entry("a/b", "b")}); },
     WhereCaseIsFolded({{"a/b", EntryFault::kConflicting}})},
    {"EveryFailingEntryNamed",
     [] {
       return Zip({Entry("bad.txt", "b", [](RawEntry& e) { e.crc = 1; }), Entry("ok.txt", "ok"),
                   Entry("/abs.txt", "a"), Entry("m.txt", "m", [](RawEntry& e) { e.method = 99; })});
     },
     {{"bad.txt", EntryFault::kCrcMismatch}, {"/abs.txt", EntryFault::kUnsafeName},
      {"m.txt", EntryFault::kUnsupportedMethod}}},
};

class EntryCheckTest : public testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override { zrvarn::test::ResetTool(); }
  TempDir dir_;
};

TEST_P(EntryCheckTest, AgreesWithExtractionAndWritesNothing) {
  const CheckCase& c = GetParam();
  const std::string archive = dir_ / "archive.zip";
  WriteFile(archive, c.archive());

  RecordingCheck check;
  int checked = 99;
  const std::string printed = CaptureStdout([&] { checked = zrvarn::ArchiveExtractor().Check(archive.c_str(), check); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(check.report, c.report);
  EXPECT_EQ(ListTree(dir_.path()), std::vector<std::string>{"archive.zip"});
  for (const auto& call : Tool().CallsOf("ZRfopen")) {
    EXPECT_EQ(call.path, archive);
    EXPECT_EQ(call.mode, "rb");
  }
  EXPECT_TRUE(Tool().CallsOf("ZRMkdir").empty());

  const std::string dest = dir_ / "dest/";
  int extracted = 99;
  CaptureStdout([&] { extracted = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
  EXPECT_EQ(checked, extracted);
  EXPECT_EQ(checked, c.report.empty() ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(Archives, EntryCheckTest, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.label;
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  return name;
});

TEST(EntryCheckMissingArchiveTest, FailsWithoutReport) {
  TempDir dir;
  RecordingCheck check;
  EXPECT_EQ(zrvarn::ArchiveExtractor().Check((dir / "missing.zip").c_str(), check), -1);
  EXPECT_TRUE(check.report.empty());
}

}  // namespace
