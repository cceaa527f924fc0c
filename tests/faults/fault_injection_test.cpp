// fault_injection_test.cpp -- creation and extraction when the disk, the device or the source misbehaves.
//
// Faults come from three places, each deterministic:
// - the faulty tool double (faulty_tool.h): streams opened through ZRfopen
//   that fail reading a byte range, fail writing past an offset, or fail to close;
// - the system: /dev/full as a target, and small or read-only tmpfs mounts in
//   a private mount namespace (skipped where this process may not mount);
// - the walk itself, at a known point: the first write of the archive, which
//   comes after the first file and, on one thread, before the next one is
//   opened, first removes or shrinks that next file.
// Every fault must give -1 and its documented line, never a success.
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZR_Varn.h"
#include "faulty_tool.h"
#include "scratch_mount.h"
#include "test_support.h"
#include "tests/extract/extraction_outcome.h"

namespace zrvarn::test {
namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

void WriteTree(const fs::path& root, const Tree& files) {
  fs::create_directories(root);
  for (const auto& [name, data] : files) WriteFile(root / name, data);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Entry names and sizes of an archive as Python's zipfile reads it, after its own test of every CRC.
std::string PeerListing(const std::string& archive) {
  if (!HaveTool("python3")) return "(no python3)";
  std::string out;
  RunCommand("python3 -c " +
                 ShellQuote("import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "bad = z.testzip()\n"
                            "print('bad ' + bad if bad else 'ok', *(i.filename + ':' + str(i.file_size) for i in z.infolist()))") +
                 " " + ShellQuote(archive),
             &out);
  return out;
}

class Faults : public testing::Test {
 protected:
  void TearDown() override { DisarmStreamFault(); }
  TempDir dir_;
};

// --- the target of creation fails to take the bytes ---------------------------------

struct TargetFault {
  const char* label;
  bool epub;
  Tree tree;
  StreamFault fault;
  std::vector<std::string> printed;
};

std::ostream& operator<<(std::ostream& out, const TargetFault& row) { return out << row.label; }

class TargetWriteFault : public Faults, public testing::WithParamInterface<TargetFault> {};

const std::string kBig = RandomBytes(300 * 1024, 7);

// Each fault twice: with nothing at the target, which then holds the archive
// as far as it got, and over a good old target, which keeps its bytes. The
// archive is written under a temporary name beside the target, the stream
// that fails.
TEST_P(TargetWriteFault, FailsWithTheLineOfTheCallThatFailed) {
  const TargetFault& row = GetParam();
  WriteTree(dir_.path() / "src", row.tree);
  const std::string target = dir_ / "out.zip";
  for (const bool oldTarget : {false, true}) {
    SCOPED_TRACE(oldTarget ? "over an old target" : "no target before");
    fs::remove(target);
    if (oldTarget) WriteFile(target, "old archive");
    StreamFault fault = row.fault;
    fault.pathSuffix = ".tmp";
    ArmStreamFault(fault);
    int result = 0;
    std::string printed = CaptureStdout([&] {
      result = row.epub ? ZR_CreateEpubFromDir((dir_ / "src").c_str(), target.c_str())
                        : ZR_CreateZipFromDir((dir_ / "src").c_str(), target.c_str());
    });
    EXPECT_EQ(FaultyStreamsOpened(), 1);
    DisarmStreamFault();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Lines(printed), row.printed);
    EXPECT_EQ(TemporaryFiles(dir_.path()), std::vector<std::string>{});
    if (oldTarget) {
      EXPECT_EQ(ReadFile(target), "old archive");
    } else {
      EXPECT_TRUE(fs::is_regular_file(target));
    }
  }
}

const Tree kSmall = {{"a.txt", "alpha\n"}, {"b.txt", std::string(100, 'b')}};

INSTANTIATE_TEST_SUITE_P(
    Creation, TargetWriteFault,
    testing::Values(
        TargetFault{"small_tree_on_a_full_disk", false, kSmall, {"", -1, -1, 0, false},
                    {"error -1 with zipfile in zipCloseFileInZip"}},
        TargetFault{"large_file_on_a_full_disk", false, {{"big.bin", kBig}}, {"", -1, -1, 0, false},
                    {"error -1 with zipfile in zipWriteInFileInZip"}},
        TargetFault{"disk_full_in_the_middle_of_the_data", false, {{"big.bin", kBig}},
                    {"", -1, -1, 200 * 1024, false}, {"error -1 with zipfile in zipWriteInFileInZip"}},
        TargetFault{"disk_full_in_the_central_directory", false, kSmall, {"", -1, -1, 200, false},
                    {"error -1 with zipfile in zipClose"}},
        TargetFault{"closing_the_target_fails", false, kSmall, {"", -1, -1, -1, true},
                    {"error -1 with zipfile in zipClose"}},
        TargetFault{"epub_on_a_full_disk", true, {{"mimetype", "application/epub+zip"}}, {"", -1, -1, 0, false},
                    {"error -1 with zipfile in zipCloseFileInZip"}}),
    [](const testing::TestParamInfo<TargetFault>& info) { return std::string(info.param.label); });

struct DevFullTarget {
  const char* label;
  bool epub;
  Tree tree;
  std::vector<std::string> printed;
};

std::ostream& operator<<(std::ostream& out, const DevFullTarget& row) { return out << row.label; }

class CreationOnDevFull : public Faults, public testing::WithParamInterface<DevFullTarget> {};

TEST_P(CreationOnDevFull, FailsWithTheLineOfTheCallThatFailed) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const DevFullTarget& row = GetParam();
  WriteTree(dir_.path() / "src", row.tree);
  int result = 0;
  std::string printed = CaptureStdout([&] {
    result = row.epub ? ZR_CreateEpubFromDir((dir_ / "src").c_str(), "/dev/full")
                      : ZR_CreateZipFromDir((dir_ / "src").c_str(), "/dev/full");
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Lines(printed), row.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Creation, CreationOnDevFull,
    testing::Values(DevFullTarget{"small_zip", false, kSmall, {"error -1 with zipfile in zipCloseFileInZip"}},
                    DevFullTarget{"large_zip", false, {{"big.bin", kBig}}, {"error -1 with zipfile in zipWriteInFileInZip"}},
                    DevFullTarget{"epub", true, {{"mimetype", "application/epub+zip"}},
                                  {"error -1 with zipfile in zipCloseFileInZip"}}),
    [](const testing::TestParamInfo<DevFullTarget>& info) { return std::string(info.param.label); });

TEST_F(Faults, CreationOnAFullFileSystemFailsAndLeavesNoArchiveReportedWhole) {
  std::string why;
  auto mount = ScratchMount::Make(dir_.path() / "small", "size=128k", false, &why);
  if (!mount) GTEST_SKIP() << why;
  WriteTree(dir_.path() / "src", {{"a.txt", "alpha"}, {"big.bin", RandomBytes(1 << 20, 3)}, {"c.txt", "gamma"}});
  const std::string target = dir_ / "small/out.zip";
  int result = 0;
  std::string printed = CaptureStdout([&] { result = ZR_CreateZipFromDir((dir_ / "src").c_str(), target.c_str()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Lines(printed), std::vector<std::string>{"error -1 with zipfile in zipWriteInFileInZip"});
  EXPECT_EQ(TemporaryFiles(dir_.path()), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_regular_file(target));  // nothing was there: the archive as far as it got
}

TEST_F(Faults, CreationOnAFullFileSystemKeepsTheOldTargetAndLeavesNoTemporaryFile) {
  std::string why;
  auto mount = ScratchMount::Make(dir_.path() / "small", "size=256k", false, &why);
  if (!mount) GTEST_SKIP() << why;
  const std::string old = RandomBytes(100 * 1024, 4);
  WriteTree(dir_.path() / "src", {{"a.txt", "alpha"}, {"big.bin", RandomBytes(1 << 20, 3)}, {"c.txt", "gamma"}});
  const std::string target = dir_ / "small/out.zip";
  WriteFile(target, old);
  int result = 0;
  std::string printed = CaptureStdout([&] { result = ZR_CreateZipFromDir((dir_ / "src").c_str(), target.c_str()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Lines(printed), std::vector<std::string>{"error -1 with zipfile in zipWriteInFileInZip"});
  EXPECT_EQ(ListTree(dir_.path() / "small"), std::vector<std::string>{"out.zip"});
  EXPECT_TRUE(ReadFile(target) == old);
}

TEST_F(Faults, CreationIntoAReadOnlyDirectoryFailsAndCreatesNothing) {
  std::string why;
  auto readOnly = ReadOnlyDirectory::Make(dir_.path() / "ro", &why);
  if (!readOnly) GTEST_SKIP() << why;
  WriteTree(dir_.path() / "src", kSmall);
  int result = 0;
  std::string printed =
      CaptureStdout([&] { result = ZR_CreateZipFromDir((dir_ / "src").c_str(), (dir_ / "ro/out.zip").c_str()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(fs::is_empty(dir_.path() / "ro"));
}

// --- the target that a finished archive replaces ---------------------------------------

TEST_F(Faults, ReplacedTargetKeepsItsPermissionsAndANewOneGetsTheUmasksDefault) {
  WriteTree(dir_.path() / "src", kSmall);
  const std::string old = dir_ / "old.zip";
  const std::string fresh = dir_ / "new.zip";
  WriteFile(old, "old archive");
  ASSERT_EQ(chmod(old.c_str(), 0604), 0);
  const mode_t mask = umask(022);
  EXPECT_EQ(ZR_CreateZipFromDir((dir_ / "src").c_str(), old.c_str()), 0);
  EXPECT_EQ(ZR_CreateZipFromDir((dir_ / "src").c_str(), fresh.c_str()), 0);
  umask(mask);
  struct stat info;
  ASSERT_EQ(stat(old.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(Lines(PeerListing(old)), std::vector<std::string>{"ok a.txt:6 b.txt:100"});
}

TEST_F(Faults, TargetThatIsALinkReplacesTheFileItLeadsTo) {
  WriteTree(dir_.path() / "src", kSmall);
  WriteFile(dir_.path() / "real/kept.zip", "old archive");
  const std::string link = dir_ / "out.zip";
  fs::create_symlink(dir_.path() / "real/kept.zip", link);
  EXPECT_EQ(ZR_CreateZipFromDir((dir_ / "src").c_str(), link.c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Lines(PeerListing(dir_ / "real/kept.zip")), std::vector<std::string>{"ok a.txt:6 b.txt:100"});
  EXPECT_EQ(TemporaryFiles(dir_.path()), std::vector<std::string>{});
}

// What becomes of the names at the target: the finished archive is moved over
// the target's own name. A dangling link there gives way to a regular file
// (nothing is made where it led, which in a shared directory could be
// anywhere), a second hard link of the old file keeps the old bytes, and
// the archive belongs to whoever packs (root packing over another user's file
// makes it root's).
struct TargetName {
  const char* label;
  // Makes what is at the target; false where this process cannot (skipped).
  bool (*setup)(const fs::path& dir, const std::string& target);
  void (*check)(const fs::path& dir, const std::string& target);
};

std::ostream& operator<<(std::ostream& out, const TargetName& row) { return out << row.label; }

const TargetName kTargetNames[] = {
    {"dangling_link_gives_way_to_a_file",
     [](const fs::path& dir, const std::string& target) {
       fs::create_directories(dir / "elsewhere");
       fs::create_symlink(dir / "elsewhere/led-to.zip", target);
       return true;
     },
     [](const fs::path& dir, const std::string& target) {
       EXPECT_FALSE(fs::is_symlink(target));
       EXPECT_TRUE(fs::is_regular_file(target));
       EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
     }},
    {"hard_link_is_broken_off",
     [](const fs::path& dir, const std::string& target) {
       WriteFile(target, "old archive");
       fs::create_hard_link(target, dir / "second-name.zip");
       return true;
     },
     [](const fs::path& dir, const std::string& target) {
       EXPECT_EQ(ReadFile(dir / "second-name.zip"), "old archive");
       EXPECT_EQ(fs::hard_link_count(target), 1u);
       EXPECT_EQ(fs::hard_link_count(dir / "second-name.zip"), 1u);
     }},
    {"another_users_file_becomes_the_packers",
     [](const fs::path&, const std::string& target) {
       WriteFile(target, "old archive");
       return geteuid() == 0 && chown(target.c_str(), 65534, 65534) == 0;
     },
     [](const fs::path&, const std::string& target) {
       struct stat info;
       ASSERT_EQ(stat(target.c_str(), &info), 0);
       EXPECT_EQ(info.st_uid, geteuid());
       EXPECT_EQ(info.st_gid, getegid());
     }},
};

class TargetNames : public Faults, public testing::WithParamInterface<TargetName> {};

TEST_P(TargetNames, TheArchiveTakesTheTargetsName) {
  const TargetName& row = GetParam();
  WriteTree(dir_.path() / "src", kSmall);
  const std::string target = dir_ / "out.zip";
  if (!row.setup(dir_.path(), target)) GTEST_SKIP() << "this process cannot make the fixture (root is needed)";
  EXPECT_EQ(ZR_CreateZipFromDir((dir_ / "src").c_str(), target.c_str()), 0);
  row.check(dir_.path(), target);
  EXPECT_EQ(Lines(PeerListing(target)), std::vector<std::string>{"ok a.txt:6 b.txt:100"});
  EXPECT_EQ(TemporaryFiles(dir_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetNames, testing::ValuesIn(kTargetNames),
                         [](const testing::TestParamInfo<TargetName>& info) { return std::string(info.param.label); });

// --- the sources of creation fail or change --------------------------------------------

TEST_F(Faults, MimetypeThatCannotBeReadFailsWithTheWriteFileLine) {
  WriteTree(dir_.path() / "src", {{"mimetype", std::string(5000, 'm')}, {"a.txt", "alpha"}});
  ArmStreamFault({"/mimetype", 1000, 2000, -1, false});
  const std::string source = dir_ / "src";
  int result = 0;
  std::string printed =
      CaptureStdout([&] { result = ZR_CreateEpubFromDir(source.c_str(), (dir_ / "out.epub").c_str()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Lines(printed), std::vector<std::string>{"write file[" + source + "/mimetype] fail !"});
  // The archive is finished and holds what was read before the failure.
  EXPECT_EQ(Lines(PeerListing(dir_ / "out.epub")), std::vector<std::string>{"ok mimetype:1000"});
}

// Runs creation of src, with "a.txt" (listed before every other name) added
// to it, on one thread, applying change at the first write of the archive:
// a.txt is packed then and no later file is opened yet.
int CreateWhileTheWalkStandsAfterTheFirstFile(const fs::path& src, const std::string& target,
                                              const std::function<void()>& change, std::string* printed) {
  WriteFile(src / "a.txt", "first");
  const char* const threads = std::getenv("ZR_VARN_THREADS");
  const std::string before = threads != nullptr ? threads : "";
  SetThreads("1");
  ArmStreamFault({".tmp", -1, -1, -1, false}, change);
  int result = 0;
  *printed = CaptureStdout([&] { result = ZR_CreateZipFromDir(src.c_str(), target.c_str()); });
  DisarmStreamFault();
  SetThreads(threads != nullptr ? before.c_str() : nullptr);
  return result;
}

TEST_F(Faults, SourceFileThatVanishesDuringTheWalkFailsTheCreationAndLeavesItsEmptyEntry) {
  WriteTree(dir_.path() / "src", {{"b.txt", "to be removed"}, {"c.txt", "never reached"}});
  std::string printed;
  const std::string target = dir_ / "out.zip";
  int result = CreateWhileTheWalkStandsAfterTheFirstFile(
      dir_.path() / "src", target, [&] { fs::remove(dir_.path() / "src/b.txt"); }, &printed);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Lines(PeerListing(target)), std::vector<std::string>{"ok a.txt:5 b.txt:0"});
}

TEST_F(Faults, ReadersOfTheTargetSeeTheOldArchiveUntilTheNewOneIsWhole) {
  WriteTree(dir_.path() / "src", {{"b.txt", "beta"}});
  const std::string target = dir_ / "out.zip";
  WriteFile(target, "old archive");
  std::string duringWalk;
  std::vector<std::string> besideDuringWalk;
  std::string printed;
  const int result = CreateWhileTheWalkStandsAfterTheFirstFile(
      dir_.path() / "src", target,
      [&] {
        duringWalk = ReadFile(target);
        besideDuringWalk = TemporaryFiles(dir_.path());
      },
      &printed);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(duringWalk, "old archive");
  EXPECT_EQ(besideDuringWalk.size(), 1u);  // the new archive, growing under its own name
  EXPECT_EQ(TemporaryFiles(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(Lines(PeerListing(target)), std::vector<std::string>{"ok a.txt:5 b.txt:4"});
}

TEST_F(Faults, SourceFileThatShrinksDuringTheWalkIsPackedAsItIsThen) {
  WriteTree(dir_.path() / "src", {{"b.bin", RandomBytes(300 * 1024, 9)}, {"c.txt", "gamma"}});
  std::string printed;
  const std::string target = dir_ / "out.zip";
  int result = CreateWhileTheWalkStandsAfterTheFirstFile(
      dir_.path() / "src", target, [&] { fs::resize_file(dir_.path() / "src/b.bin", 1000); }, &printed);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Lines(PeerListing(target)), std::vector<std::string>{"ok a.txt:5 b.bin:1000 c.txt:5"});
}

// --- extraction: the archive cannot be read, the output cannot be written ----------------

std::string MakeArchive(const TempDir& dir, const Tree& files) {
  WriteTree(dir.path() / "archive-src", files);
  const std::string archive = dir / "in.zip";
  EXPECT_EQ(ZR_CreateZipFromDir((dir / "archive-src").c_str(), archive.c_str()), 0);
  return archive;
}

TEST_F(Faults, ArchiveThatCannotBeReadHalfWayFailsTheEntryAndStopsTheWalk) {
  const std::string data = RandomBytes(200 * 1024, 5);
  const std::string archive = MakeArchive(dir_, {{"a.bin", data}, {"b.txt", "beta"}});
  ArmStreamFault({"/in.zip", 100 * 1024, 101 * 1024, -1, false});
  int result = 0;
  std::string printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), (dir_ / "out/").c_str()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Lines(printed), std::vector<std::string>{"error -1 with zipfile in unzReadCurrentFile"});
  EXPECT_EQ(ListTree(dir_.path() / "out"), std::vector<std::string>{"a.bin"});
  EXPECT_LT(fs::file_size(dir_.path() / "out/a.bin"), data.size());
}

struct OutputFault {
  const char* label;
  size_t size;
  StreamFault fault;
};

std::ostream& operator<<(std::ostream& out, const OutputFault& row) { return out << row.label; }

class OutputWriteFault : public Faults, public testing::WithParamInterface<OutputFault> {};

TEST_P(OutputWriteFault, FailsWithTheWriteLineAndStopsTheWalk) {
  const OutputFault& row = GetParam();
  const std::string archive = MakeArchive(dir_, {{"a.bin", RandomBytes(row.size, 11)}, {"b.txt", "beta"}});
  StreamFault fault = row.fault;
  fault.pathSuffix = "/a.bin";
  ArmStreamFault(fault);
  int result = 0;
  std::string printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), (dir_ / "out/").c_str()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Lines(printed), std::vector<std::string>{"error in writing extracted file"});
  EXPECT_EQ(ListTree(dir_.path() / "out"), std::vector<std::string>{"a.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, OutputWriteFault,
    testing::Values(OutputFault{"full_at_once", 100 * 1024, {"", -1, -1, 0, false}},
                    OutputFault{"full_half_way", 100 * 1024, {"", -1, -1, 50 * 1024, false}},
                    OutputFault{"small_file_full_at_close", 100, {"", -1, -1, 0, false}},
                    OutputFault{"close_fails", 100, {"", -1, -1, -1, true}}),
    [](const testing::TestParamInfo<OutputFault>& info) { return std::string(info.param.label); });

class ExtractionToDevFull : public Faults, public testing::WithParamInterface<size_t> {};

// The destination "/dev/" and the entry "full" make the output path /dev/full.
TEST_P(ExtractionToDevFull, FailsWithTheWriteLine) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string archive = MakeArchive(dir_, {{"full", RandomBytes(GetParam(), 13)}});
  int result = 0;
  std::string printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), "/dev/"); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Lines(printed), std::vector<std::string>{"error in writing extracted file"});
}

INSTANTIATE_TEST_SUITE_P(Extraction, ExtractionToDevFull, testing::Values(1, 100, 8192, 100 * 1024),
                         [](const testing::TestParamInfo<size_t>& info) { return std::to_string(info.param) + "_bytes"; });

TEST_F(Faults, ExtractionOntoAFullFileSystemFailsAndStopsTheWalk) {
  const std::string archive = MakeArchive(dir_, {{"a.txt", "alpha"}, {"big.bin", RandomBytes(1 << 20, 17)}, {"c.txt", "gamma"}});
  std::string why;
  auto mount = ScratchMount::Make(dir_.path() / "small", "size=128k", false, &why);
  if (!mount) GTEST_SKIP() << why;
  int result = 0;
  std::string printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), (dir_ / "small/").c_str()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Lines(printed), std::vector<std::string>{"error in writing extracted file"});
  EXPECT_EQ(ListTree(dir_.path() / "small"), (std::vector<std::string>{"a.txt", "big.bin"}));
}

// --- extraction at any thread count, when the output fails in the middle of many entries ---

// The files of the archive that exist afterwards are its first ones, in
// central-directory order, each whole but the last: one thread writes them
// one after another and stops, or is refused every file from one on.
void ExpectTheFirstFilesOnly(const ExtractionOutcome& one, const std::vector<RawEntry>& entries) {
  const std::map<std::string, std::string> files(one.files.begin(), one.files.end());
  std::vector<const RawEntry*> present;
  bool missing = false;
  for (const RawEntry& entry : entries) {
    if (entry.name.back() == '/') continue;
    if (files.count(entry.name) == 0) {
      missing = true;
    } else {
      EXPECT_FALSE(missing) << entry.name << " exists after an earlier file that does not";
      present.push_back(&entry);
    }
  }
  EXPECT_TRUE(missing) << "every file was written: the output never failed";
  EXPECT_EQ(files.size(), present.size()) << "files that no entry names";
  for (size_t i = 0; i + 1 < present.size(); ++i) {
    EXPECT_TRUE(files.at(present[i]->name) == present[i]->data) << present[i]->name << " is not whole";
  }
}

std::vector<RawEntry> SmallEntriesOnly(std::vector<RawEntry> entries) {
  entries.erase(std::remove_if(entries.begin(), entries.end(), [](const RawEntry& e) { return e.data.size() > 8192; }),
                entries.end());
  return entries;
}

struct FullFileSystem {
  const char* label;
  const char* options;  // of the tmpfs mount
  std::vector<RawEntry> (*archive)();
  bool stops;  // the disk refuses data (one line, the walk stops), or every later file (a line each)
};

std::ostream& operator<<(std::ostream& out, const FullFileSystem& row) { return out << row.label; }

const FullFileSystem kFullFileSystems[] = {
    // A large entry fills it; eight later ones that workers decode ahead of the walk.
    {"a_large_entry_fills_it", "size=128k",
     [] {
       std::vector<RawEntry> entries = {RawEntry("a.txt", "alpha", 8), RawEntry("big.bin", RandomBytes(1 << 20, 23), 8)};
       for (int i = 0; i < 8; ++i) entries.emplace_back("later" + std::to_string(i) + ".bin", RandomBytes(40 * 1024, 30 + i), 8);
       return entries;
     },
     true},
    {"it_fills_among_many_entries", "size=1m", [] { return Then(ManyEntries("a/", 150, 61), ManyEntries("b/deep/", 150, 62)); },
     true},
    // Each small file takes a page: the disk fills at a file's close, when its buffered bytes go out.
    {"it_fills_among_many_small_entries", "size=512k",
     [] { return SmallEntriesOnly(Then(ManyEntries("a/", 150, 63), ManyEntries("b/deep/", 150, 64))); }, true},
    // The inodes run out: every later file and directory is refused, and the walk goes on.
    {"its_inodes_run_out", "nr_inodes=100", [] { return Then(ManyEntries("a/", 150, 65), ManyEntries("b/deep/", 150, 66)); },
     false},
};

class ExtractionOntoAFullFileSystem : public Faults, public testing::WithParamInterface<FullFileSystem> {};

// Workers decode, and may write, the entries after the one that meets the
// full file system ahead of the walk: none of them may change which entry
// fails, or how, or stay behind, at any thread count.
TEST_P(ExtractionOntoAFullFileSystem, LeavesTheSameTreeAtAnyThreadCount) {
  const FullFileSystem& row = GetParam();
  std::string why;
  if (!ScratchMount::Make(dir_.path() / "probe", row.options, false, &why)) GTEST_SKIP() << why;
  const std::vector<RawEntry> entries = row.archive();
  const std::string archive = dir_ / "in.zip";
  WriteFile(archive, BuildZip(entries).bytes);
  std::vector<std::unique_ptr<ScratchMount>> mounts;
  const ExtractionOutcome one = ExpectTheOutcomeOfOneThread(archive, dir_.path(), [&](const std::string& dest) {
    mounts.push_back(ScratchMount::Make(U8Path(dest), row.options, false, &why));
    ASSERT_TRUE(mounts.back()) << why;
  });
  EXPECT_EQ(one.result, -1);
  const std::vector<std::string> lines = Lines(one.printed);
  if (row.stops) {
    EXPECT_EQ(lines, std::vector<std::string>{"error in writing extracted file"});
  } else {
    EXPECT_GT(lines.size(), 1u);
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("error opening <dest>", 0), 0u) << line;
  }
  ExpectTheFirstFilesOnly(one, entries);
}

INSTANTIATE_TEST_SUITE_P(Extraction, ExtractionOntoAFullFileSystem, testing::ValuesIn(kFullFileSystems),
                         [](const testing::TestParamInfo<FullFileSystem>& info) { return std::string(info.param.label); });

struct FailingOutput {
  const char* label;
  size_t size;  // of the entry whose file fails
  StreamFault fault;
};

std::ostream& operator<<(std::ostream& out, const FailingOutput& row) { return out << row.label; }

class OutputFaultAmidManyEntries : public Faults, public testing::WithParamInterface<FailingOutput> {};

// The file of one entry in the middle of many fails to take its bytes or to
// close. How many streams the rule handed out is not compared: at more than
// one thread a worker's failed attempt may be made again by the walk.
TEST_P(OutputFaultAmidManyEntries, GivesTheOutcomeOfOneThread) {
  const FailingOutput& row = GetParam();
  const std::vector<RawEntry> entries =
      Then(Then(ManyEntries("a/", 150, 71), {RawEntry("mid/failing.bin", TextBytes(row.size, 72), 8)}), ManyEntries("b/", 150, 73));
  const std::string archive = dir_ / "in.zip";
  WriteFile(archive, BuildZip(entries).bytes);
  StreamFault fault = row.fault;
  fault.pathSuffix = "/mid/failing.bin";
  ArmStreamFault(fault);
  const ExtractionOutcome one = ExpectTheOutcomeOfOneThread(archive, dir_.path());
  EXPECT_EQ(one.result, -1);
  EXPECT_EQ(Lines(one.printed), std::vector<std::string>{"error in writing extracted file"});
  EXPECT_TRUE(std::any_of(one.files.begin(), one.files.end(), [](const auto& file) { return file.first == "mid/failing.bin"; }));
  ExpectTheFirstFilesOnly(one, entries);
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, OutputFaultAmidManyEntries,
    testing::Values(FailingOutput{"full_at_once", 100 * 1024, {"", -1, -1, 0, false}},
                    FailingOutput{"full_half_way", 400 * 1024, {"", -1, -1, 200 * 1024, false}},
                    FailingOutput{"small_file_full_at_close", 300, {"", -1, -1, 0, false}},
                    FailingOutput{"close_fails", 300, {"", -1, -1, -1, true}},
                    FailingOutput{"close_of_a_large_file_fails", 400 * 1024, {"", -1, -1, -1, true}}),
    [](const testing::TestParamInfo<FailingOutput>& info) { return std::string(info.param.label); });

TEST_F(Faults, ExtractionOntoAFullFileSystemKeepsTheFileTheEntryWouldReplace) {
  const std::string archive = MakeArchive(dir_, {{"big.bin", RandomBytes(1 << 20, 19)}, {"c.txt", "gamma"}});
  std::string why;
  auto mount = ScratchMount::Make(dir_.path() / "small", "size=128k", false, &why);
  if (!mount) GTEST_SKIP() << why;
  WriteFile(dir_.path() / "small/big.bin", "the caller's own bytes");
  int result = 0;
  std::string printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), (dir_ / "small/").c_str()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Lines(printed), std::vector<std::string>{"error in writing extracted file"});
  EXPECT_EQ(ListTree(dir_.path() / "small"), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(ReadFile(dir_.path() / "small/big.bin"), "the caller's own bytes");
}

TEST_F(Faults, ExtractionIntoAReadOnlyDestinationFailsForEveryEntryAndCreatesNothing) {
  const std::string archive = MakeArchive(dir_, {{"a.txt", "alpha"}, {"d/b.txt", "beta"}});
  std::string why;
  auto readOnly = ReadOnlyDirectory::Make(dir_.path() / "ro", &why);
  if (!readOnly) GTEST_SKIP() << why;
  const std::string dest = dir_ / "ro/";
  int result = 0;
  std::string printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Lines(printed), (std::vector<std::string>{"error opening " + dest + "a.txt", "error opening " + dest + "d/b.txt"}));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "ro"));
}

}  // namespace
}  // namespace zrvarn::test
