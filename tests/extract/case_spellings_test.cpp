// case_spellings_test.cpp -- names that differ by case only, at every thread count.
//
// Where the destination's file system folds case (always on Windows, and so
// under Wine), `Dir/x`, `dir/y` and `DIR/X` are one folder and two files.
// Workers that run ahead of the walk must then never make a folder under a
// spelling one thread would not, nor a second folder beside the first, nor
// leave an earlier entry's bytes where a later entry of the same name wins.
// Where names are kept as bytes, every spelling is a name of its own. Either
// way each row is extracted at 1, 2, 4 and 16 threads (the racy rows five
// times each but one thread's) and compared with one thread on the result,
// the printed lines, the tree (names with their case, as the file system
// lists them) and every file's bytes; one thread's outcome is pinned for
// both kinds of file system.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "extraction_outcome.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace zrvarn::test {
namespace {

using Entries = std::vector<RawEntry>;

constexpr uint16_t kUtf8Flag = 0x0800;

RawEntry Utf8Entry(const std::string& name, const std::string& data) { return RawEntry(name, data, 8, kUtf8Flag); }

// The entries a row is about, between fillers in folders of their own (named
// "_..."), so that the workers are well ahead of the walk when it reaches
// them (the large fillers among the first ones keep it busy) and still busy
// behind it.
Entries Amid(Entries entries) {
  return Then(Then(ManyEntries("_before/", 150, 61), std::move(entries)), ManyEntries("_after/", 100, 62));
}

// Dir/x, then dir/y, then DIR/X, a few fillers between them.
Entries DirectorySpelledThreeWays() {
  Entries entries = Then({RawEntry("Dir/x", "one\n", 8)}, ManyEntries("_between1/", 20, 63));
  entries = Then(Then(std::move(entries), {RawEntry("dir/y", "y\n", 8)}), ManyEntries("_between2/", 20, 64));
  return Amid(Then(std::move(entries), {RawEntry("DIR/X", "two\n", 8)}));
}

// A directory entry Doc/, then files below doc/ and DOC/.
Entries DirectoryEntryThenOtherSpellings() {
  Entries entries = Then({RawEntry("Doc/", "")}, ManyEntries("_between1/", 20, 65));
  entries = Then(Then(std::move(entries), {RawEntry("doc/a.txt", "a\n", 8)}), ManyEntries("_between2/", 20, 66));
  return Amid(Then(std::move(entries), {RawEntry("DOC/b.txt", "b\n", 8)}));
}

// Read.me, then READ.ME, at the top of the destination.
Entries TopFilesDifferingByCase() {
  return Amid(Then(Then({RawEntry("Read.me", "first\n", 8)}, ManyEntries("_between/", 20, 67)),
                   {RawEntry("READ.ME", "second\n", 8)}));
}

// Ärger/x, then ärger/y, then ÄRGER/X: the first letter beyond ASCII.
Entries DirectoryBeyondAsciiSpelledThreeWays() {
  Entries entries = Then({Utf8Entry("\xc3\x84rger/x", "one\n")}, ManyEntries("_between1/", 20, 68));
  entries = Then(Then(std::move(entries), {Utf8Entry("\xc3\xa4rger/y", "y\n")}), ManyEntries("_between2/", 20, 69));
  return Amid(Then(std::move(entries), {Utf8Entry("\xc3\x84RGER/X", "two\n")}));
}

// What the destination holds outside the fillers: folders as "name/", files as "name=bytes".
std::vector<std::string> RowsOwn(const ExtractionOutcome& outcome) {
  const auto filler = [](const std::string& name) { return name[0] == '_'; };
  std::vector<std::string> own;
  for (const std::string& name : outcome.tree) {
    if (filler(name)) continue;
    if (name.back() == '/') {
      own.push_back(name);
      continue;
    }
    for (const auto& [path, data] : outcome.files) {
      if (path == name) own.push_back(name + "=" + data);
    }
  }
  return own;
}

struct Row {
  const char* label;
  Entries (*archive)();
  // What one thread leaves outside the fillers where the file system folds
  // case, and where it keeps names as bytes. Every row returns 0 and prints nothing.
  std::vector<std::string> folded;
  std::vector<std::string> kept;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.label; }

// A file system that folds case takes pROBE for Probe.
bool FoldsCase(const fs::path& dir) {
  WriteFile(dir / "Probe", "");
  const bool folds = fs::exists(dir / "pROBE");
  fs::remove(dir / "Probe");
  return folds;
}

const char* const kCounts[] = {"1", "2", "4", "16"};
// Under Wine every run costs several times what it costs natively.
#if defined(_WIN32)
const int kRepeats = 3;
#else
const int kRepeats = 5;
#endif

class CaseSpellings : public testing::TestWithParam<Row> {};

TEST_P(CaseSpellings, ComeOutAsOneThreadLeavesThem) {
  const Row& row = GetParam();
  TempDir dir;
  const bool folds = FoldsCase(dir.path());
  const std::string archive = dir / "in.zip";
  WriteFile(dir.path() / "in.zip", BuildZip(row.archive()).bytes);
  ExtractionOutcome one;
  int run = 0;
  for (const char* threads : kCounts) {
    const bool first = threads == kCounts[0];
    for (int repeat = 0; repeat < (first ? 1 : kRepeats); ++repeat, ++run) {
      SCOPED_TRACE(std::string(threads) + " threads, run " + std::to_string(repeat + 1));
      const fs::path destPath = dir.path() / ("run" + std::to_string(run));
      ExtractionOutcome outcome = ExtractAt(threads, archive, PathString(destPath) + "/");
      EXPECT_EQ(TemporaryFiles(destPath), std::vector<std::string>{});
      if (first) {
        one = std::move(outcome);
        continue;
      }
      EXPECT_EQ(outcome.result, one.result);
      EXPECT_EQ(outcome.printed, one.printed);
      EXPECT_EQ(RowsOwn(outcome), RowsOwn(one));
      EXPECT_EQ(outcome.tree, one.tree);
      EXPECT_TRUE(outcome.files == one.files) << "the files' bytes differ";
      // Runs go while they match one thread's; from the first that differs on, they are kept for a look.
      if (!HasFailure()) fs::remove_all(destPath);
    }
  }
  EXPECT_EQ(one.result, 0);
  EXPECT_EQ(one.printed, "");
  EXPECT_EQ(RowsOwn(one), folds ? row.folded : row.kept) << (folds ? "folding case" : "keeping names as bytes");
}

const Row kRows[] = {
    // One folder, spelled as the first entry made it, holding x (the later
    // entry's bytes, under the first spelling) and y.
    {"directory_spelled_three_ways", DirectorySpelledThreeWays,
     {"Dir/", "Dir/x=two\n", "Dir/y=y\n"},
     {"DIR/", "DIR/X=two\n", "Dir/", "Dir/x=one\n", "dir/", "dir/y=y\n"}},
    {"directory_entry_then_other_spellings", DirectoryEntryThenOtherSpellings,
     {"Doc/", "Doc/a.txt=a\n", "Doc/b.txt=b\n"},
     {"DOC/", "DOC/b.txt=b\n", "Doc/", "doc/", "doc/a.txt=a\n"}},
    // One file, the later entry's bytes under the first spelling.
    {"top_files_differing_by_case", TopFilesDifferingByCase,
     {"Read.me=second\n"},
     {"READ.ME=second\n", "Read.me=first\n"}},
    // Folding beyond ASCII too (as Windows and Wine do, by their Unicode
    // tables), one thread leaves one folder Ärger holding x = "two" and y.
    {"directory_beyond_ascii_spelled_three_ways", DirectoryBeyondAsciiSpelledThreeWays,
     {"\xc3\x84rger/", "\xc3\x84rger/x=two\n", "\xc3\x84rger/y=y\n"},
     {"\xc3\x84RGER/", "\xc3\x84RGER/X=two\n", "\xc3\x84rger/", "\xc3\x84rger/x=one\n", "\xc3\xa4rger/", "\xc3\xa4rger/y=y\n"}},
};

INSTANTIATE_TEST_SUITE_P(Extraction, CaseSpellings, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zrvarn::test
