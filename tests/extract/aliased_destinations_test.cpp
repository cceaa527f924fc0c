// aliased_destinations_test.cpp -- extraction into destinations whose names alias: links already there.
//
// A destination may hold links that the archive did not make. A link at an
// output path is replaced by the entry's file (never written through, its
// target never made or removed), and kept as it was when the entry fails. A
// link in a parent directory that leads outside the destination makes the
// entry unsafe; one that stays inside is followed, so that two names are one
// file. Workers writing ahead of the walk must not change any of that: every
// run at every thread count prints, returns and leaves what one thread does,
// and nothing beside the destination ("outside", next to it) ever changes.
// Each archive puts a few hundred entries around the ones a row is about,
// so that the workers are well ahead when the walk reaches them.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "destination_listing.h"
#include "extraction_outcome.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace zrvarn::test {
namespace {

using Entries = std::vector<RawEntry>;

const char* const kCrcLine = "error -105 with zipfile in unzCloseCurrentFile\n";

RawEntry WithBadCrc(RawEntry entry) {
  entry.crc = Crc32(entry.data) ^ 0x5A5A5A5Au;
  return entry;
}

// entries with their deflated data, made once: the archives of the rows share them.
Entries Packed(Entries entries) {
  for (RawEntry& entry : entries) {
    if (entry.method == 8 && !entry.stored) entry.stored = Deflate(entry.data);
  }
  return entries;
}

// entries amid a few hundred others, before and after.
Entries Amid(Entries entries) {
  static const Entries before = Packed(ManyEntries("a", 150, 1));
  static const Entries after = Packed(ManyEntries("b", 150, 2));
  return Then(Then(before, Packed(std::move(entries))), after);
}

// Different sizes, so that workers finish them at different times.
const std::string& Alias() {
  static const std::string bytes = TextBytes(2 << 20, 103);
  return bytes;
}
const std::string& Real() {
  static const std::string bytes = TextBytes(500 * 1024, 104);
  return bytes;
}

const std::string kOutsideF = "outside: f.txt\n";
const std::string kOutsideX = "outside: d/x\n";
const std::string kOutsideZ = "outside: e/z\n";
const std::string kKept = "the destination's own keep.bin\n";
const std::string kOld = "the destination's own n/old.txt\n";

fs::path Dest(const fs::path& base) { return base / "dest"; }
fs::path Outside(const fs::path& base) { return base / "outside"; }

// The same for every row: a few files in folders of their own.
void MakeOutside(const fs::path& base) {
  WriteFile(Outside(base) / "f.txt", kOutsideF);
  WriteFile(Outside(base) / "d" / "x", kOutsideX);
  WriteFile(Outside(base) / "e" / "z", kOutsideZ);
}

void FileLink(const fs::path& base, const std::string& name, const std::string& target) {
  fs::create_symlink(target, Dest(base) / name);
}

void DirectoryLink(const fs::path& base, const std::string& name, const std::string& target) {
  fs::create_directory_symlink(target, Dest(base) / name);
}

// --- links in a parent that stay inside: two names, one file ---------------------------

// dest/n/ and m leading to it.
void RelativeInsideLink(const fs::path& base) {
  fs::create_directories(Dest(base) / "n");
  DirectoryLink(base, "m", "n");
}

void AbsoluteInsideLink(const fs::path& base) {
  fs::create_directories(Dest(base) / "n");
  DirectoryLink(base, "m", PathString(fs::absolute(Dest(base) / "n")));
}

Entries NThenM() { return Amid({RawEntry("n/x.bin", Large(), 8), RawEntry("m/x.bin", Medium(), 8)}); }
Entries MThenN() { return Amid({RawEntry("m/x.bin", Large(), 8), RawEntry("n/x.bin", Medium(), 8)}); }
Entries MThenAStopThenN() {
  return Amid({RawEntry("m/x.bin", Large(), 8), WithBadCrc(RawEntry("stop.bin", TextBytes(700 * 1024, 105), 8)),
               RawEntry("n/x.bin", Medium(), 8)});
}

// The later entry wins, as over any file written before in the same call.
void ExpectTheLaterInN(const Listing& dest) {
  EXPECT_TRUE(dest.IsLink("m"));
  EXPECT_TRUE(dest.IsDir("n"));
  EXPECT_TRUE(dest.files.count("n/x.bin") && dest.files.at("n/x.bin") == Medium()) << "n/x.bin is not the later entry";
  EXPECT_TRUE(dest.IsFile("b149.txt"));
}

// The walk stops at stop.bin: n/x.bin is m/x.bin's file, nothing after the stop exists.
void ExpectTheFirstInN(const Listing& dest) {
  EXPECT_TRUE(dest.IsLink("m"));
  EXPECT_TRUE(dest.files.count("n/x.bin") && dest.files.at("n/x.bin") == Large()) << "n/x.bin is not m/x.bin's file";
  EXPECT_TRUE(dest.IsFile("stop.bin"));
  EXPECT_TRUE(dest.IsFile("a149.txt"));
  EXPECT_FALSE(dest.Has("b000.txt"));
}

// --- links at output paths: replaced by the entry's file ----------------------------------

Entries AliasThenReal() { return Amid({RawEntry("alias.bin", Alias(), 8), RawEntry("real.bin", Real(), 8)}); }
Entries AliasOnly() { return Amid({RawEntry("alias.bin", Alias(), 8)}); }
Entries AliasFailingItsCrc() { return Amid({WithBadCrc(RawEntry("alias.bin", Alias(), 8))}); }

void DanglingInside(const fs::path& base) {
  fs::create_directories(Dest(base));
  FileLink(base, "alias.bin", "real.bin");
}

void DanglingOutside(const fs::path& base) {
  fs::create_directories(Dest(base));
  FileLink(base, "alias.bin", "../outside/new.bin");
}

void LinkToAFileInside(const fs::path& base) {
  WriteFile(Dest(base) / "keep.bin", kKept);
  FileLink(base, "alias.bin", "keep.bin");
}

void LinkToADirectoryInside(const fs::path& base) {
  WriteFile(Dest(base) / "n" / "old.txt", kOld);
  DirectoryLink(base, "alias.bin", "n");
}

void ExpectAliasAFile(const Listing& dest) {
  EXPECT_TRUE(dest.files.count("alias.bin") && dest.files.at("alias.bin") == Alias()) << "alias.bin is not the entry's own file";
  EXPECT_TRUE(dest.IsFile("b149.txt"));
}

void ExpectAliasAndRealFiles(const Listing& dest) {
  ExpectAliasAFile(dest);
  EXPECT_TRUE(dest.files.count("real.bin") && dest.files.at("real.bin") == Real()) << "real.bin is not its entry's file";
}

void ExpectAliasAFileNothingElse(const Listing& dest) {
  ExpectAliasAFile(dest);
  EXPECT_FALSE(dest.Has("real.bin"));
  EXPECT_FALSE(dest.Has("new.bin"));
}

void ExpectAliasAFileKeepKept(const Listing& dest) {
  ExpectAliasAFile(dest);
  EXPECT_TRUE(dest.files.count("keep.bin") && dest.files.at("keep.bin") == kKept) << "the link's target was written";
}

void ExpectAliasAFileNKept(const Listing& dest) {
  ExpectAliasAFile(dest);
  EXPECT_TRUE(dest.IsDir("n"));
  EXPECT_TRUE(dest.files.count("n/old.txt") && dest.files.at("n/old.txt") == kOld);
  EXPECT_EQ(dest.files.size(), 302u) << "files in n/ or elsewhere that no entry names";
}

// The entry failed: the link stays as it was, its target untouched, and the walk stopped.
void ExpectTheLinkToKeepKept(const Listing& dest) {
  EXPECT_EQ(dest.links, (std::map<std::string, std::string>{{"alias.bin", "keep.bin"}}));
  EXPECT_TRUE(dest.files.count("keep.bin") && dest.files.at("keep.bin") == kKept);
  EXPECT_FALSE(dest.Has("b000.txt"));
}

void ExpectTheDanglingLinkKept(const Listing& dest) {
  EXPECT_EQ(dest.links, (std::map<std::string, std::string>{{"alias.bin", "../outside/new.bin"}}));
  EXPECT_FALSE(dest.Has("b000.txt"));
}

// --- links that lead outside ----------------------------------------------------------

// f.txt to a file outside, g.txt dangling to one that is not there, d and e
// to folders outside (relative and absolute), h at an output path to a
// folder outside.
void LinksLeadingOutside(const fs::path& base) {
  fs::create_directories(Dest(base));
  FileLink(base, "f.txt", "../outside/f.txt");
  FileLink(base, "g.txt", "../outside/g.txt");
  DirectoryLink(base, "d", "../outside/d");
  DirectoryLink(base, "e", PathString(fs::absolute(Outside(base) / "e")));
  DirectoryLink(base, "h", "../outside/d");
}

Entries ThroughLinksLeadingOutside() {
  return Amid({RawEntry("f.txt", TextBytes(200 * 1024, 111), 8), RawEntry("d/x", "into outside/d/x\n", 8),
               RawEntry("g.txt", TextBytes(400 * 1024, 112), 8), RawEntry("d/y", "into outside/d/y\n", 8),
               RawEntry("d/new/w.txt", "a folder outside\n", 8), RawEntry("e/z", TextBytes(300 * 1024, 113), 8),
               RawEntry("e/sub/", ""), RawEntry("h", "h is a file now\n", 8)});
}

const char* const kUnsafeLines =
    "error unsafe entry name d/x, skipped\nerror unsafe entry name d/y, skipped\n"
    "error unsafe entry name d/new/w.txt, skipped\nerror unsafe entry name e/z, skipped\n"
    "error unsafe entry name e/sub/, skipped\n";

void ExpectTheLinksOutsideRefusedOrReplaced(const Listing& dest) {
  EXPECT_TRUE(dest.files.count("f.txt") && dest.files.at("f.txt") == TextBytes(200 * 1024, 111));
  EXPECT_TRUE(dest.files.count("g.txt") && dest.files.at("g.txt") == TextBytes(400 * 1024, 112));
  EXPECT_TRUE(dest.files.count("h") && dest.files.at("h") == "h is a file now\n");
  EXPECT_EQ(dest.links.size(), 2u);
  EXPECT_TRUE(dest.IsLink("d"));
  EXPECT_TRUE(dest.IsLink("e"));
  EXPECT_TRUE(dest.IsFile("b149.txt"));
}

// --- the table ----------------------------------------------------------------------

struct Row {
  const char* label;
  Entries (*archive)();
  void (*prepare)(const fs::path& base);  // links and files in base/dest/ (base/outside/ is made for every row)
  int result;                             // what one thread returns and prints
  const char* printed;                    // "<dest>" for the destination
  void (*check)(const Listing& dest);     // what one thread leaves
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.label; }

class AliasedDestinations : public testing::TestWithParam<Row> {};

// Races between two workers on one file show only now and then: each count five times.
constexpr int kRepeats = 5;

TEST_P(AliasedDestinations, ComeOutAsOneThreadLeavesThemAndNothingOutsideChanges) {
  const Row& row = GetParam();
  TempDir dir;
  const std::string archive = dir / "in.zip";
  WriteFile(archive, BuildZip(row.archive()).bytes);
  const RunOutcome one = ExpectOneThreadsRun(archive, dir.path(), kRepeats, [&](const fs::path& base) {
    MakeOutside(base);
    row.prepare(base);
  });
  EXPECT_EQ(one.result, row.result);
  EXPECT_EQ(one.printed, row.printed);
  row.check(one.dest);
}

const Row kRows[] = {
    {"parent_link_inside_relative", NThenM, RelativeInsideLink, 0, "", ExpectTheLaterInN},
    {"parent_link_inside_absolute", NThenM, AbsoluteInsideLink, 0, "", ExpectTheLaterInN},
    {"parent_link_inside_through_the_link_first", MThenN, RelativeInsideLink, 0, "", ExpectTheLaterInN},
    {"parent_link_inside_then_a_crc_mismatch", MThenAStopThenN, RelativeInsideLink, -1, kCrcLine, ExpectTheFirstInN},
    {"dangling_link_inside_replaced", AliasThenReal, DanglingInside, 0, "", ExpectAliasAndRealFiles},
    {"dangling_link_outside_replaced", AliasOnly, DanglingOutside, 0, "", ExpectAliasAFileNothingElse},
    {"link_to_a_file_inside_replaced", AliasOnly, LinkToAFileInside, 0, "", ExpectAliasAFileKeepKept},
    {"link_to_a_directory_inside_replaced", AliasOnly, LinkToADirectoryInside, 0, "", ExpectAliasAFileNKept},
    {"link_to_a_file_kept_when_the_entry_fails", AliasFailingItsCrc, LinkToAFileInside, -1, kCrcLine,
     ExpectTheLinkToKeepKept},
    {"dangling_link_kept_when_the_entry_fails", AliasFailingItsCrc, DanglingOutside, -1, kCrcLine,
     ExpectTheDanglingLinkKept},
    {"links_leading_outside", ThroughLinksLeadingOutside, LinksLeadingOutside, -1, kUnsafeLines,
     ExpectTheLinksOutsideRefusedOrReplaced},
};

INSTANTIATE_TEST_SUITE_P(Extraction, AliasedDestinations, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

// The same links with ZR_VARN_THREADS unset: the host's call as it comes.
TEST(AliasedDestination, LinksLeadingOutsideAtTheDefaultThreadCount) {
  TempDir dir;
  const std::string archive = dir / "in.zip";
  WriteFile(archive, BuildZip(ThroughLinksLeadingOutside()).bytes);
  const fs::path base = dir.path() / "default";
  MakeOutside(base);
  LinksLeadingOutside(base);
  const Listing before = ListWithLinks(Outside(base), base);
  const RunOutcome run = ExtractBeside(nullptr, archive, base);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.printed, kUnsafeLines);
  EXPECT_EQ(Changes(before, run.outside), std::vector<std::string>{}) << "outside the destination changed";
  EXPECT_EQ(TemporaryFiles(Dest(base)), std::vector<std::string>{});
  ExpectTheLinksOutsideRefusedOrReplaced(run.dest);
}

// --- a folder swapped for a link while files are written ahead into it ------------------

constexpr int kSwappedFiles = 300;

std::string SwappedName(int i) {
  std::string number = std::to_string(i);
  number.insert(0, 3 - number.size(), '0');
  return "f" + number + ".bin";
}

// a.txt, an entry of many MiB of zeros that fails its CRC-32 (the walk
// stops there, after decoding it all), then files in d/ that workers write
// ahead while it is decoded. The zeros are deflated once per MiB, with the
// blocks joined: a full flush leaves each on a byte boundary with no history.
Entries SlowStopThenFilesInD() {
  constexpr size_t kMiB = 1 << 20;
  constexpr size_t kMiBs = 48;
  const std::string block = Deflate(std::string(kMiB, '\0'), false);
  std::string stored;
  for (size_t i = 0; i < kMiBs; ++i) stored += block;
  stored += Deflate("", true);
  RawEntry slow = WithBadCrc(RawEntry("slow.bin", std::string(kMiBs * kMiB, '\0'), 8));
  slow.stored = std::move(stored);
  Entries entries = {RawEntry("a.txt", "alpha\n", 8), std::move(slow)};
  for (int i = 0; i < kSwappedFiles; ++i) entries.emplace_back("d/" + SwappedName(i), TextBytes(2000 + i, 200 + i), 8);
  return entries;
}

// Waits until dest/d/ holds a file written ahead, then renames d to d.away
// (inside the destination) and puts a link to the outside folder, which
// holds files of the same names, in its place.
void SwapDForALink(const fs::path& base, const std::atomic<bool>& done, std::atomic<bool>* swapped) {
  const fs::path d = Dest(base) / "d";
  while (!done) {
    std::error_code error;
    bool ahead = false;
    for (fs::directory_iterator it(d, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.size() == 8 && name[0] == 'f') {
        ahead = true;
        break;
      }
    }
    if (ahead) {
      fs::rename(d, Dest(base) / "d.away", error);
      if (!error) {
        fs::create_directory_symlink(fs::absolute(Outside(base)), d, error);
        *swapped = !error;
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Whether the swap comes in time is up to the scheduler, and at one thread
// nothing is written ahead at all; what must hold at every count, swapped or
// not, is that no file outside is removed or written and the walk's outcome
// is the stop's.
TEST(AliasedDestination, FilesWrittenAheadAreNeverRemovedThroughALinkSwappedIn) {
  TempDir dir;
  const std::string archive = dir / "in.zip";
  WriteFile(archive, BuildZip(SlowStopThenFilesInD()).bytes);
  int swaps = 0;
  for (const char* threads : kManyThreadCounts) {
    for (int repeat = 0; repeat < (threads == kManyThreadCounts[0] ? 1 : kRepeats); ++repeat) {
      SCOPED_TRACE(std::string(threads) + " threads, run " + std::to_string(repeat + 1));
      const fs::path base = dir.path() / ("t" + std::string(threads) + "-" + std::to_string(repeat));
      fs::create_directories(Dest(base));
      for (int i = 0; i < kSwappedFiles; ++i) WriteFile(Outside(base) / SwappedName(i), "outside: " + SwappedName(i) + "\n");
      const Listing before = ListWithLinks(Outside(base), base);
      std::atomic<bool> swapped{false};
      const RunOutcome run = ExtractBeside(threads, archive, base, [&](const fs::path& at, const std::atomic<bool>& done) {
        SwapDForALink(at, done, &swapped);
      });
      swaps += swapped ? 1 : 0;
      EXPECT_EQ(run.result, -1);
      EXPECT_EQ(run.printed, kCrcLine);
      EXPECT_EQ(Changes(before, run.outside), std::vector<std::string>{}) << "outside the destination changed";
      EXPECT_EQ(TemporaryFiles(Dest(base)), std::vector<std::string>{});
      EXPECT_TRUE(run.dest.IsFile("a.txt"));
      EXPECT_TRUE(run.dest.IsFile("slow.bin"));
      if (!swapped) {
        for (const auto& [name, bytes] : run.dest.files) EXPECT_NE(name.rfind("d/", 0), 0u) << name << " exists after the stop";
      }
      // Many MiB, and of no use to anyone looking into a failure.
      std::error_code ignored;
      fs::remove(Dest(base) / "slow.bin", ignored);
      if (run.result == -1 && run.printed == kCrcLine && Changes(before, run.outside).empty()) fs::remove_all(base, ignored);
    }
  }
  std::printf("d was swapped for a link in %d of %d runs\n", swaps,
              1 + static_cast<int>(std::size(kManyThreadCounts) - 1) * kRepeats);
}

}  // namespace
}  // namespace zrvarn::test
