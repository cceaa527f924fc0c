// mounted_destinations_test.cpp -- extraction onto destinations that mounts shape: small disks that the
// walk's own writes fill, one tree seen at two paths, names that fold case.
//
// Workers write new files ahead of the walk; the walk itself writes what
// meets an existing name (a replacement's file beside the old one). When the
// disk is full by then, what one thread would have written first must win:
// every run at every thread count prints, returns and leaves what one thread
// does. Each mount is a private one (scratch_mount.h): as root only, skipped
// elsewhere.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_mount.h"
#include "test_support.h"
#include "tests/extract/destination_listing.h"
#include "tests/extract/extraction_outcome.h"
#include "tests/extract/zip_bytes.h"

namespace zrvarn::test {
namespace {

using Entries = std::vector<RawEntry>;

constexpr int kRepeats = 5;

fs::path Dest(const fs::path& base) { return base / "dest"; }

// --- a full disk met by the walk's own write -------------------------------------------

constexpr size_t kK = 1000;

// A replacement of a.bin, which the walk writes, after files that fill
// most of the disk, then new files that workers write ahead of it.
Entries ReplacementThenNewFiles() {
  Entries entries = {RawEntry("a.bin", RandomBytes(300 * kK, 1)), RawEntry("b.bin", RandomBytes(300 * kK, 2)),
                     RawEntry("a.bin", RandomBytes(400 * kK, 3))};
  for (int i = 0; i < 20; ++i) entries.emplace_back("c" + std::to_string(i) + ".bin", RandomBytes(100 * kK, 10 + i));
  return entries;
}

// The same with small files, for a disk whose inodes run out first.
Entries SmallReplacementThenNewFiles() {
  Entries entries = {RawEntry("a.txt", "the first a.txt\n"), RawEntry("b.txt", "b.txt\n"), RawEntry("a.txt", "the second a.txt\n")};
  for (int i = 0; i < 60; ++i) entries.emplace_back("c" + std::to_string(i) + ".txt", TextBytes(300 + 7 * i, 40 + i));
  return entries;
}

Entries OlderTree() { return {RawEntry("a.bin", RandomBytes(300 * kK, 51)), RawEntry("b.bin", RandomBytes(300 * kK, 52))}; }

Entries NewerTreeThenNewFiles() {
  Entries entries = {RawEntry("a.bin", RandomBytes(400 * kK, 61)), RawEntry("b.bin", RandomBytes(300 * kK, 62))};
  for (int i = 0; i < 20; ++i) entries.emplace_back("c" + std::to_string(i) + ".bin", RandomBytes(100 * kK, 70 + i));
  return entries;
}

// Which of the archive's entries a file holds (the later one of a name when
// it holds both's bytes), "" for none and "part of N" for a prefix of
// entry N's data.
std::string WhoseBytes(const Entries& entries, const std::string& name, const std::string& bytes) {
  std::string found;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name != name) continue;
    if (entries[i].data == bytes) found = std::to_string(i);
    else if (found.empty() && bytes.size() < entries[i].data.size() && entries[i].data.compare(0, bytes.size(), bytes) == 0)
      found = "part of " + std::to_string(i);
  }
  return found;
}

// Every file of dest as "NAME=WHOSE": what one thread leaves, pinned per row.
std::vector<std::string> Holders(const Entries& entries, const Entries& older, const Listing& dest) {
  std::vector<std::string> holders;
  for (const auto& [name, bytes] : dest.files) {
    std::string whose = WhoseBytes(entries, name, bytes);
    if (whose.empty() && WhoseBytes(older, name, bytes) != "") whose = "older";
    holders.push_back(name + "=" + (whose.empty() ? "?" : whose));
  }
  return holders;
}

// "error opening <dest>cN.txt" for N from first to before end: the files
// refused once the inodes ran out.
std::string RefusedFrom(int first, int end) {
  std::string lines;
  for (int i = first; i < end; ++i) lines += "error opening <dest>c" + std::to_string(i) + ".txt\n";
  return lines;
}

// a.txt=2, b.txt=1 and cN.txt=N+3 for N below end, sorted as Holders() gives them.
std::vector<std::string> SmallFilesUpTo(int end) {
  std::vector<std::string> holders = {"a.txt=2", "b.txt=1"};
  for (int i = 0; i < end; ++i) holders.push_back("c" + std::to_string(i) + ".txt=" + std::to_string(i + 3));
  std::sort(holders.begin(), holders.end());
  return holders;
}

struct FullDisk {
  const char* label;
  const char* options;  // of the tmpfs mount
  Entries (*archive)();
  Entries (*older)();  // extracted at one thread first; null: none
  int result;
  std::string printed;
  std::vector<std::string> holders;  // Holders() of what one thread leaves
};

std::ostream& operator<<(std::ostream& out, const FullDisk& row) { return out << row.label; }

class WalkOnAFullDisk : public testing::TestWithParam<FullDisk> {};

TEST_P(WalkOnAFullDisk, LeavesWhatOneThreadLeaves) {
  const FullDisk& row = GetParam();
  TempDir dir;
  std::string why;
  if (!ScratchMount::Make(dir.path() / "probe", row.options, false, &why)) GTEST_SKIP() << why;
  const Entries entries = row.archive();
  const Entries older = row.older ? row.older() : Entries{};
  const std::string archive = dir / "in.zip";
  WriteFile(archive, BuildZip(entries).bytes);
  WriteFile(dir.path() / "older.zip", BuildZip(older).bytes);
  std::unique_ptr<ScratchMount> mount;
  const RunOutcome one = ExpectOneThreadsRun(
      archive, dir.path(), kRepeats,
      [&](const fs::path& base) {
        mount = ScratchMount::Make(Dest(base), row.options, false, &why);
        ASSERT_TRUE(mount) << why;
        if (!row.older) return;
        const RunOutcome first = ExtractBeside("1", dir / "older.zip", base);
        ASSERT_EQ(first.result, 0);
        ASSERT_EQ(first.printed, "");
      },
      [&](const fs::path&) { mount.reset(); });
  EXPECT_EQ(one.result, row.result);
  EXPECT_EQ(one.printed, row.printed);
  EXPECT_EQ(Holders(entries, older, one.dest), row.holders);
}

// One thread: the replacement's file fits beside the old one and takes its
// place, the new files fill what is left, the one that meets the full disk
// stays as far as it got and the walk stops there; once the inodes run out,
// every later file is refused and the walk goes on.
const FullDisk kFullDisks[] = {
    {"its_data_run_out", "size=1m", ReplacementThenNewFiles, nullptr, -1, "error in writing extracted file\n",
     {"a.bin=2", "b.bin=1", "c0.bin=3", "c1.bin=4", "c2.bin=5", "c3.bin=part of 6"}},
    // The mount's root, a.txt, b.txt, the replacement's file (given back at
    // its move) and c0.txt to c20.txt: 24.
    {"its_inodes_run_out", "nr_inodes=24", SmallReplacementThenNewFiles, nullptr, -1, RefusedFrom(21, 60),
     SmallFilesUpTo(21)},
    {"over_an_older_tree", "size=1m", NewerTreeThenNewFiles, OlderTree, -1, "error in writing extracted file\n",
     {"a.bin=0", "b.bin=1", "c0.bin=2", "c1.bin=3", "c2.bin=4", "c3.bin=part of 5"}},
};

INSTANTIATE_TEST_SUITE_P(Extraction, WalkOnAFullDisk, testing::ValuesIn(kFullDisks),
                         [](const testing::TestParamInfo<FullDisk>& info) { return std::string(info.param.label); });

// --- one tree at two paths, through a bind mount ------------------------------------------


Entries Amid(Entries entries) { return Then(Then(ManyEntries("a", 150, 1), std::move(entries)), ManyEntries("b", 150, 2)); }

// dest/m is dest/n mounted a second time: no link on the way, and still
// n/x.bin and m/x.bin are one file, which the later entry fills.
TEST(MountedDestination, OneTreeAtTwoPathsHoldsTheLaterEntry) {
  TempDir dir;
  std::string why;
  fs::create_directories(dir.path() / "probe" / "n");
  if (!BindMount::Make(dir.path() / "probe" / "n", dir.path() / "probe" / "m", &why)) GTEST_SKIP() << why;
  const std::string archive = dir / "in.zip";
  WriteFile(archive, BuildZip(Amid({RawEntry("n/x.bin", Large(), 8), RawEntry("m/x.bin", Medium(), 8)})).bytes);
  std::unique_ptr<BindMount> mount;
  const RunOutcome one = ExpectOneThreadsRun(
      archive, dir.path(), kRepeats,
      [&](const fs::path& base) {
        fs::create_directories(Dest(base) / "n");
        mount = BindMount::Make(Dest(base) / "n", Dest(base) / "m", &why);
        ASSERT_TRUE(mount) << why;
      },
      [&](const fs::path&) { mount.reset(); });
  EXPECT_EQ(one.result, 0);
  EXPECT_EQ(one.printed, "");
  EXPECT_TRUE(one.dest.files.count("n/x.bin") && one.dest.files.at("n/x.bin") == Medium()) << "n/x.bin is not the later entry";
  EXPECT_TRUE(one.dest.files.count("m/x.bin") && one.dest.files.at("m/x.bin") == Medium()) << "m/x.bin is not the later entry";
}

// --- names that differ by case only, on a file system that folds case ------------------

// Makes the empty directory dir fold case (chattr +F); false, with the reason, where it cannot.
bool FoldCase(const fs::path& dir, std::string* why) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    *why = "opening " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done && (flags & FS_CASEFOLD_FL) == 0) {
    flags |= FS_CASEFOLD_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (!done) *why = std::string("setting the case-folding flag: ") + std::strerror(errno);
  close(fd);
  if (!done) return false;
  WriteFile(dir / "Probe", "");
  const bool folds = fs::exists(dir / "pROBE");
  fs::remove(dir / "Probe");
  if (!folds) *why = "the flag is set, and still Probe and pROBE are two names";
  return folds;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Dir/x, then dir/y, then DIR/X: one folder, named as the first entry made
// it, whose x holds the later entry's bytes, with y beside it.
TEST(MountedDestination, NamesThatDifferByCaseAreOneOnAFileSystemThatFoldsCase) {
  TempDir dir;
  std::string why;
  {
    auto probe = ScratchMount::Make(dir.path() / "probe", "casefold=utf8", false, &why);
    if (!probe) GTEST_SKIP() << "this kernel mounts no case-folding tmpfs (" << why << ")";
    if (!FoldCase(dir.path() / "probe", &why)) GTEST_SKIP() << why;
  }
  const std::string archive = dir / "in.zip";
  WriteFile(archive, BuildZip(Amid({RawEntry("Dir/x", "one\n", 8), RawEntry("dir/y", "y\n", 8), RawEntry("DIR/X", "two\n", 8)})).bytes);
  std::unique_ptr<ScratchMount> mount;
  const RunOutcome one = ExpectOneThreadsRun(
      archive, dir.path(), kRepeats,
      [&](const fs::path& base) {
        mount = ScratchMount::Make(Dest(base), "casefold=utf8", false, &why);
        ASSERT_TRUE(mount) << why;
        ASSERT_TRUE(FoldCase(Dest(base), &why)) << why;
      },
      [&](const fs::path&) { mount.reset(); });
  EXPECT_EQ(one.result, 0);
  EXPECT_EQ(one.printed, "");
  std::vector<std::string> folders;
  for (const std::string& folder : one.dest.dirs) {
    if (Lower(folder) == "dir/") folders.push_back(folder);
  }
  EXPECT_EQ(folders, std::vector<std::string>{"Dir/"});
  std::vector<std::string> inside;
  for (const auto& [name, bytes] : one.dest.files) {
    if (Lower(name).rfind("dir/", 0) == 0) inside.push_back(Lower(name.substr(4)) + "=" + bytes);
  }
  EXPECT_EQ(inside, (std::vector<std::string>{"x=two\n", "y=y\n"}));
}

}  // namespace
}  // namespace zrvarn::test
