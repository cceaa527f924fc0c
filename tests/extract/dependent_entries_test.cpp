// dependent_entries_test.cpp -- entries whose outcome hangs on earlier entries or on the destination.
//
// Workers run ahead of the walk over the central directory. An entry below a
// file that an earlier entry makes, a file where an earlier entry made a
// directory, a name that comes three times, a file that the destination
// already holds (writable or not), and every entry after one that stops the
// walk must come out at any thread count exactly as one thread leaves them:
// the same lines, result, tree and bytes. Each archive puts a few hundred
// entries before and after the ones a row is about, so that the workers are
// well ahead when the walk reaches them.
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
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

RawEntry WithBadCrc(RawEntry entry) {
  entry.crc = Crc32(entry.data) ^ 0x5A5A5A5Au;
  return entry;
}

// Half the entry's deflated data, then a block of the reserved type.
RawEntry WithDamagedData(RawEntry entry) {
  entry.stored = Deflate(entry.data.substr(0, entry.data.size() / 2), false) + "\x07";
  return entry;
}

const size_t kLarge = 500 * 1024;

std::optional<std::string> Content(const ExtractionOutcome& outcome, const std::string& name) {
  for (const auto& [path, data] : outcome.files) {
    if (path == name) return data;
  }
  return std::nullopt;
}

bool InTree(const ExtractionOutcome& outcome, const std::string& name) {
  for (const std::string& listed : outcome.tree) {
    if (listed == name) return true;
  }
  return false;
}

// --- names that earlier entries decide ---------------------------------------------

Entries FileThenNameBelowIt() {
  return Then(Then(ManyEntries("a", 150, 1), {RawEntry("x", "the file x\n", 8)}),
              Then(Then(ManyEntries("b", 60, 2), {RawEntry("x/y.txt", TextBytes(3000, 3), 8)}), ManyEntries("c", 150, 4)));
}

Entries FileThenDirectoryEntry() {
  return Then(Then(ManyEntries("a", 150, 1), {RawEntry("x", "the file x\n", 8)}),
              Then(Then(ManyEntries("b", 60, 2), {RawEntry("x/", ""), RawEntry("x/y.txt", TextBytes(3000, 3), 8)}),
                   ManyEntries("c", 150, 4)));
}

Entries DirectoryThenFile() {
  return Then(Then(ManyEntries("a", 150, 1), {RawEntry("d/e.txt", TextBytes(kLarge, 5), 8)}),
              Then(Then(ManyEntries("b", 60, 2), {RawEntry("d", "the file d\n", 8)}), ManyEntries("c", 150, 4)));
}

Entries DirectoryEntryThenFile() {
  return Then(Then(ManyEntries("a", 150, 1), {RawEntry("d/", "")}),
              Then(Then(ManyEntries("b", 60, 2), {RawEntry("d", "the file d\n", 8)}), ManyEntries("c", 150, 4)));
}

void ExpectTheFileX(const ExtractionOutcome& one) {
  EXPECT_EQ(Content(one, "x"), "the file x\n");
  EXPECT_FALSE(InTree(one, "x/"));
  EXPECT_TRUE(InTree(one, "c149.txt"));
}

void ExpectTheDirectoryD(const ExtractionOutcome& one) {
  EXPECT_TRUE(InTree(one, "d/"));
  EXPECT_FALSE(Content(one, "d").has_value());
  EXPECT_TRUE(InTree(one, "c149.txt"));
}

// --- three entries of one name -------------------------------------------------------

// Of different sizes, so that they take the workers different times.
const std::string kFirst = TextBytes(kLarge, 11);
const std::string kSecond = TextBytes(2500, 12);
const std::string kThird = TextBytes(90 * 1024, 13);

Entries Duplicates(RawEntry (*second)(RawEntry), RawEntry (*third)(RawEntry)) {
  Entries entries = Then(ManyEntries("a", 120, 1), {RawEntry("dup.txt", kFirst, 8)});
  entries = Then(Then(std::move(entries), ManyEntries("b", 50, 2)), {second(RawEntry("dup.txt", kSecond, 8))});
  entries = Then(Then(std::move(entries), ManyEntries("c", 50, 3)), {third(RawEntry("dup.txt", kThird, 8))});
  return Then(std::move(entries), ManyEntries("d", 120, 4));
}

RawEntry Whole(RawEntry entry) { return entry; }

Entries ThreeDuplicates() { return Duplicates(Whole, Whole); }
Entries SecondDuplicateFailsItsCrc() { return Duplicates(WithBadCrc, Whole); }
Entries LastDuplicateDamaged() { return Duplicates(Whole, WithDamagedData); }

// --- a stop, with later entries in directories of their own ---------------------------

Entries StopBeforeNewDirectories(RawEntry (*damage)(RawEntry)) {
  Entries entries = Then(ManyEntries("old/", 150, 21), {RawEntry("kept/", ""), damage(RawEntry("stop/here.txt", TextBytes(kLarge, 22), 8))});
  entries = Then(std::move(entries), {RawEntry("new1/a.txt", TextBytes(2000, 23), 8),
                                      RawEntry("new2/deep/b.txt", TextBytes(kLarge, 24), 8), RawEntry("new2/deep/c/", "")});
  return Then(Then(std::move(entries), ManyEntries("new3/", 100, 25)), ManyEntries("old/later", 60, 26));
}

Entries StopAtACrcMismatch() { return StopBeforeNewDirectories(WithBadCrc); }
Entries StopAtDamagedData() { return StopBeforeNewDirectories(WithDamagedData); }

void ExpectNothingAfterTheStop(const ExtractionOutcome& one) {
  for (const char* made : {"old/", "old/149.txt", "kept/", "stop/", "stop/here.txt"}) EXPECT_TRUE(InTree(one, made)) << made;
  for (const std::string& name : one.tree) {
    EXPECT_NE(name.rfind("new", 0), 0u) << name;
    EXPECT_NE(name.rfind("old/later", 0), 0u) << name;
  }
}

// --- a destination that holds the tree already -----------------------------------------

// The same names, the older tree's contents from other seeds.
Entries TreeOf(uint32_t seed) {
  return Then(Then(ManyEntries("docs/", 100, seed), ManyEntries("img/deep/", 80, seed + 1)), ManyEntries("top", 100, seed + 2));
}

Entries OlderTree() { return TreeOf(40); }
Entries NewerTree() { return TreeOf(50); }

const char* const kDamagedInTheMiddle = "img/deep/025.txt";  // a large one

Entries NewerTreeDamagedInTheMiddle() {
  Entries entries = NewerTree();
  for (RawEntry& entry : entries) {
    if (entry.name == kDamagedInTheMiddle) entry = WithDamagedData(std::move(entry));
  }
  return entries;
}

// Small and large ones, at the start, in the middle and at the end.
const std::vector<std::string> kUnwritable = {"docs/003.txt", "docs/075.txt", "img/deep/025.txt", "top099.txt"};

// Every file of the tree holds the newer bytes up to the entry stoppedAt
// (all when empty), the older ones from there on and where kept says.
void ExpectTheTree(const ExtractionOutcome& one, const std::string& stoppedAt, const std::set<std::string>& kept) {
  const Entries older = OlderTree();
  const Entries newer = NewerTree();
  bool stopped = false;
  for (size_t i = 0; i < newer.size(); ++i) {
    stopped = stopped || newer[i].name == stoppedAt;
    const bool old = stopped || kept.count(newer[i].name) != 0;
    EXPECT_TRUE(Content(one, newer[i].name) == (old ? older[i].data : newer[i].data))
        << newer[i].name << " should hold the " << (old ? "older" : "newer") << " bytes";
  }
  EXPECT_EQ(one.files.size(), newer.size());
}

void ExpectTheNewerTree(const ExtractionOutcome& one) { ExpectTheTree(one, "", {}); }
void ExpectTheUnwritableFilesKept(const ExtractionOutcome& one) {
  ExpectTheTree(one, "", std::set<std::string>(kUnwritable.begin(), kUnwritable.end()));
}
void ExpectTheOlderTreeFromTheDamage(const ExtractionOutcome& one) { ExpectTheTree(one, kDamagedInTheMiddle, {}); }

// --- the table ----------------------------------------------------------------------

struct Row {
  const char* label;
  Entries (*archive)();
  Entries (*older)();    // extracted into the destination first; null: it starts missing
  bool unwritable;       // the files of kUnwritable are made unwritable after that
  int result;            // what one thread returns and prints
  const char* printed;   // "<dest>" for the destination
  void (*check)(const ExtractionOutcome& one);  // what one thread leaves
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.label; }

class DependentEntries : public testing::TestWithParam<Row> {};

TEST_P(DependentEntries, ComeOutAsOneThreadLeavesThem) {
  const Row& row = GetParam();
  TempDir dir;
  std::vector<std::unique_ptr<UnwritableFile>> unwritable;  // declared after dir: given back before it goes
  if (row.unwritable) {
    WriteFile(dir.path() / "probe", "probe");
    std::string why;
    if (!UnwritableFile::Make(dir.path() / "probe", &why)) GTEST_SKIP() << why;
  }
  const std::string archive = dir / "in.zip";
  WriteFile(dir.path() / "in.zip", BuildZip(row.archive()).bytes);
  if (row.older) WriteFile(dir.path() / "older.zip", BuildZip(row.older()).bytes);
  const ExtractionOutcome one = ExpectTheOutcomeOfOneThread(archive, dir.path(), [&](const std::string& dest) {
    if (!row.older) return;
    const ExtractionOutcome older = ExtractAt("1", dir / "older.zip", dest);
    ASSERT_EQ(older.result, 0);
    ASSERT_EQ(older.printed, "");
    if (!row.unwritable) return;
    for (const std::string& name : kUnwritable) {
      std::string why;
      unwritable.push_back(UnwritableFile::Make(U8Path(dest + name), &why));
      ASSERT_TRUE(unwritable.back()) << why;
    }
  });
  EXPECT_EQ(one.result, row.result);
  EXPECT_EQ(one.printed, row.printed);
  row.check(one);
}

const Row kRows[] = {
    // Refused by the names (claimed_paths.h) before anything is made for them.
    {"file_then_a_name_below_it", FileThenNameBelowIt, nullptr, false, -1, "error conflicting entry x/y.txt, skipped\n",
     ExpectTheFileX},
    {"file_then_a_directory_entry_of_its_name", FileThenDirectoryEntry, nullptr, false, -1,
     "error conflicting entry x/, skipped\nerror conflicting entry x/y.txt, skipped\n", ExpectTheFileX},
    {"directory_then_a_file_of_its_name", DirectoryThenFile, nullptr, false, -1, "error conflicting entry d, skipped\n",
     ExpectTheDirectoryD},
    {"directory_entry_then_a_file_of_its_name", DirectoryEntryThenFile, nullptr, false, -1,
     "error conflicting entry d, skipped\n", ExpectTheDirectoryD},
    {"three_duplicates_the_last_wins", ThreeDuplicates, nullptr, false, 0, "",
     [](const ExtractionOutcome& one) { EXPECT_TRUE(Content(one, "dup.txt") == kThird); }},
    {"second_duplicate_fails_its_crc_the_first_stays", SecondDuplicateFailsItsCrc, nullptr, false, -1,
     "error -105 with zipfile in unzCloseCurrentFile\n",
     [](const ExtractionOutcome& one) {
       EXPECT_TRUE(Content(one, "dup.txt") == kFirst);
       EXPECT_FALSE(InTree(one, "c000.txt"));
     }},
    {"last_duplicate_damaged_the_second_stays", LastDuplicateDamaged, nullptr, false, -1,
     "error -3 with zipfile in unzReadCurrentFile\n",
     [](const ExtractionOutcome& one) {
       EXPECT_TRUE(Content(one, "dup.txt") == kSecond);
       EXPECT_FALSE(InTree(one, "d000.txt"));
     }},
    {"stop_at_a_crc_mismatch_before_new_directories", StopAtACrcMismatch, nullptr, false, -1,
     "error -105 with zipfile in unzCloseCurrentFile\n", ExpectNothingAfterTheStop},
    {"stop_at_damaged_data_before_new_directories", StopAtDamagedData, nullptr, false, -1,
     "error -3 with zipfile in unzReadCurrentFile\n", ExpectNothingAfterTheStop},
    {"over_the_tree_it_left", NewerTree, OlderTree, false, 0, "", ExpectTheNewerTree},
    {"over_the_tree_some_files_unwritable", NewerTree, OlderTree, true, -1,
     "error opening <dest>docs/003.txt\nerror opening <dest>docs/075.txt\nerror opening <dest>img/deep/025.txt\n"
     "error opening <dest>top099.txt\n",
     ExpectTheUnwritableFilesKept},
    {"over_the_tree_damaged_in_the_middle", NewerTreeDamagedInTheMiddle, OlderTree, false, -1,
     "error -3 with zipfile in unzReadCurrentFile\n", ExpectTheOlderTreeFromTheDamage},
};

INSTANTIATE_TEST_SUITE_P(Extraction, DependentEntries, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zrvarn::test
