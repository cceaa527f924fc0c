// assembly_test.cpp -- what each creation call returns, prints and leaves on disk, failures first.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "src/boundary/archive_builder.h"
#include "create_fixtures.h"
#include "direct_archive.h"
#include "recording_tool.h"
#include "src/create/create.h"
#include "src/platform/platform.h"
#include "test_support.h"
#include "zip_reader.h"

namespace {

namespace fs = std::filesystem;
using zrvarn::ArchiveBuilder;
using zrvarn::test::CaptureStdout;
using zrvarn::test::MakeTree;
using zrvarn::test::ReadFile;
using zrvarn::test::ReadWithUnzipApi;
using zrvarn::test::ReadZipLayout;
using zrvarn::test::ResetTool;
using zrvarn::test::TempDir;
using zrvarn::test::Tool;
using zrvarn::test::WriteFile;

constexpr char kMediaType[] = "application/epub+zip";
using Entries = std::vector<std::pair<std::string, std::string>>;

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, since an empty one matches at any position and
// the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Call {
  int result = 0;
  std::string printed;
};

// Runs one creation call with standard output captured. The result is written through the
// reference the lambda holds, because CaptureStdout returns the printed text.
Call Pack(bool epub, const std::string& src, const std::string& target) {
  Call call;
  call.printed = CaptureStdout([&] {
    call.result = epub ? ArchiveBuilder().CreateEpub(src.c_str(), target.c_str())
                       : ArchiveBuilder().CreateZip(src.c_str(), target.c_str());
  });
  return call;
}

// What a failed call leaves at the target.
enum class Disk { kNoFile, kUnchanged, kArchive };

struct FailureCase {
  const char* label;
  bool epub;
  // Makes src and whatever else the case needs; false where the platform
  // cannot make the fixture (the case is skipped there).
  bool (*setup)(const fs::path& dir);
  const char* src;                     // relative to the test's directory
  const char* target;
  // Compared exactly with what the call returns, while disk and printed are checked independently
  // of it: a call that returns -1 can still leave a readable archive behind.
  int result;
  Disk disk;
  Entries entries;      // the finished archive's entries, for kArchive
  const char* printed;  // "{dir}" stands for the test's directory
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.label; }

constexpr char kOldTarget[] = "previous target content";

// Leaves even src missing; the case expects -1 with no file at the target.
bool Nothing(const fs::path&) { return true; }
// The source directory is empty, so a successful call must swap the old text for an archive
// without entries.
bool OldTarget(const fs::path& dir) {
  fs::create_directories(dir / "src");
  WriteFile(dir / "out.zip", kOldTarget);
  return true;
}
bool OldTargetMissingSource(const fs::path& dir) {
  WriteFile(dir / "out.zip", kOldTarget);
  return true;
}
// create_directories returns true when it made the directory. In the fresh test directory that
// means the fixture is ready; a false would skip the case.
bool EmptySource(const fs::path& dir) { return fs::create_directories(dir / "src"); }
bool SourceIsAFile(const fs::path& dir) {
  WriteFile(dir / "src", "a file");
  return true;
}
bool TargetIsADirectory(const fs::path& dir) {
  MakeTree(dir / "src", {{"mimetype", kMediaType}});
  return fs::create_directories(dir / "out.zip");
}
// A directory that opens as a stream whose reads fail (POSIX); elsewhere
// opening it fails, which is another case.
bool UnreadableStream(const fs::path& path) {
  // Opening a directory for reading is tried here first, so that the case runs only where the open
  // succeeds and the failure is left to the read.
  fs::create_directories(path);
  std::FILE* stream = std::fopen(zrvarn::test::PathString(path).c_str(), "rb");
  if (stream == nullptr) return false;
  std::fclose(stream);
  return true;
}
// a.txt is there to show that the call stops at the mimetype: the expected archive holds an empty
// mimetype entry and no a.txt.
bool MimetypeUnreadable(const fs::path& dir) {
  WriteFile(dir / "src" / "a.txt", "a");
  return UnreadableStream(dir / "src" / "mimetype");
}
// The broken link sits between two good files in name order. The walk packs a.txt, opens an entry
// for b.txt, fails to open its source and stops, so c.txt must be absent. Where links cannot be
// created, the error code turns into a skip.
bool DanglingLinkInTree(const fs::path& dir) {
  MakeTree(dir / "src", {{"mimetype", kMediaType}, {"a.txt", "first"}, {"c.txt", "never"}});
  std::error_code error;
  fs::create_symlink(dir / "missing", dir / "src" / "b.txt", error);
  return !error;
}
bool OneFileOverOldTarget(const fs::path& dir) {
  MakeTree(dir / "src", {{"x", "x"}});
  WriteFile(dir / "out.zip", kOldTarget);
  return true;
}
// The failures above once more, with a good archive already at the target:
// a failed call must leave it as it was.
bool SourceIsAFileOverOldTarget(const fs::path& dir) {
  // The old target is written first, and the value returned is that of the plain fixture, so a
  // platform that cannot make it skips this case too.
  WriteFile(dir / "out.zip", kOldTarget);
  return SourceIsAFile(dir);
}
bool EmptySourceOverOldTarget(const fs::path& dir) {
  WriteFile(dir / "out.zip", kOldTarget);
  return EmptySource(dir);
}
bool MimetypeUnreadableOverOldTarget(const fs::path& dir) {
  WriteFile(dir / "out.zip", kOldTarget);
  return MimetypeUnreadable(dir);
}
bool DanglingLinkOverOldTarget(const fs::path& dir) {
  WriteFile(dir / "out.zip", kOldTarget);
  return DanglingLinkInTree(dir);
}

// Most failures come in pairs. With nothing at the target, a failed call leaves what it had
// written, closed as a readable archive (kArchive); with an old file there, the same failure
// leaves that file untouched (kUnchanged). A change to one half of a pair usually concerns the
// other.
std::vector<FailureCase> FailureCases() {
  return {
      {"missing_source_creates_nothing", false, Nothing, "src", "out.zip", -1, Disk::kNoFile, {}, ""},
      {"missing_source_leaves_the_target_alone", true, OldTargetMissingSource, "src", "out.zip", -1, Disk::kUnchanged, {}, ""},
      {"target_in_a_missing_directory", false, EmptySource, "src", "no/such/out.zip", -1, Disk::kNoFile, {}, ""},
      {"target_is_a_directory", true, TargetIsADirectory, "src", "out.zip", -1, Disk::kNoFile, {}, ""},
      {"epub_without_mimetype", true, EmptySource, "src", "out.zip", -1, Disk::kArchive, {{"mimetype", ""}}, ""},
      {"epub_of_a_regular_file", true, SourceIsAFile, "src", "out.zip", -1, Disk::kArchive, {{"mimetype", ""}}, ""},
      {"zip_of_a_regular_file", false, SourceIsAFile, "src", "out.zip", -1, Disk::kArchive, {}, ""},
      {"epub_mimetype_read_fails", true, MimetypeUnreadable, "src", "out.zip", -1, Disk::kArchive, {{"mimetype", ""}},
       "write file[{dir}/src/mimetype] fail !\n"},
      {"zip_walk_stops_at_an_unopenable_file", false, DanglingLinkInTree, "src", "out.zip", -1, Disk::kArchive,
       {{"a.txt", "first"}, {"b.txt", ""}}, ""},
      {"epub_walk_stops_at_an_unopenable_file", true, DanglingLinkInTree, "src", "out.zip", -1, Disk::kArchive,
       {{"mimetype", kMediaType}, {"a.txt", "first"}, {"b.txt", ""}}, ""},
      {"zip_of_a_regular_file_keeps_the_old_target", false, SourceIsAFileOverOldTarget, "src", "out.zip", -1,
       Disk::kUnchanged, {}, ""},
      {"epub_without_mimetype_keeps_the_old_target", true, EmptySourceOverOldTarget, "src", "out.zip", -1,
       Disk::kUnchanged, {}, ""},
      {"epub_mimetype_read_failure_keeps_the_old_target", true, MimetypeUnreadableOverOldTarget, "src", "out.zip", -1,
       Disk::kUnchanged, {}, "write file[{dir}/src/mimetype] fail !\n"},
      {"walk_failure_keeps_the_old_target", false, DanglingLinkOverOldTarget, "src", "out.zip", -1, Disk::kUnchanged,
       {}, ""},
      {"existing_target_is_replaced", false, OldTarget, "src", "out.zip", 0, Disk::kArchive, {}, ""},
      {"existing_target_is_replaced_by_the_tree", false, OneFileOverOldTarget, "src", "out.zip", 0, Disk::kArchive,
       {{"x", "x"}}, ""},
  };
}

class Failures : public testing::TestWithParam<FailureCase> {};

// Runs one row of the table: build the fixture, pack, then compare the result, the output and the
// disk. The checks on the disk are made whether the call succeeded or failed.
TEST_P(Failures, ResultOutputAndDisk) {
  const FailureCase& c = GetParam();
  ResetTool();
  TempDir dir;
  if (!c.setup(dir.path())) GTEST_SKIP() << "this platform cannot make the fixture";
  const std::string target = dir / c.target;
  const Call call = Pack(c.epub, dir / c.src, target);
  EXPECT_EQ(call.result, c.result);
  // The test's directory is known only at run time, so the table holds a placeholder that is
  // filled in here.
  EXPECT_EQ(call.printed, Replace(c.printed, "{dir}", zrvarn::test::PathString(dir.path())));
  // Holds for each row, success or failure: the temporary archive has either been moved over the
  // target or removed.
  EXPECT_EQ(zrvarn::test::TemporaryFiles(dir.path()), std::vector<std::string>{});
  switch (c.disk) {
    case Disk::kNoFile:
      // Asks for a regular file instead of mere existence, because target_is_a_directory leaves
      // the directory out.zip in place.
      EXPECT_FALSE(fs::is_regular_file(zrvarn::test::U8Path(target)));
      break;
    case Disk::kUnchanged:
      EXPECT_EQ(ReadFile(target), kOldTarget);
      break;
    case Disk::kArchive: {
      const auto layout = ReadZipLayout(ReadFile(target));
      ASSERT_EQ(layout.error, "");
      if (c.entries.empty()) {
        // minizip's reader cannot open an archive whose end record is at
        // offset 0; our own reader checks that nothing is there.
        EXPECT_TRUE(layout.central.empty());
        // An archive without entries consists of the end record alone, which takes 22 bytes when
        // it has no comment.
        EXPECT_EQ(ReadFile(target).size(), 22u);
      } else {
        const auto view = ReadWithUnzipApi(target);
        ASSERT_EQ(view.error, "");
        EXPECT_EQ(view.entries, c.entries);
      }
      // In an epub the mimetype must come first and be stored without compression, which is method
      // 0. The check for entries keeps central[0] from being read in an empty list.
      if (c.epub && !c.entries.empty()) {
        EXPECT_EQ(layout.central[0].method, 0);
      }
      // A second, independent reader goes over the archive where Python is installed; elsewhere
      // the checks above stand alone.
      if (zrvarn::test::HaveTool("python3")) {
        std::vector<std::string> names;
        for (const auto& entry : c.entries) names.push_back(entry.first);
        EXPECT_EQ(zrvarn::test::PeerCheck(zrvarn::test::PeerReader::kPythonZipfile, target, names), "");
      }
      break;
    }
  }
}

// The labels become part of the test names, and GoogleTest accepts only letters, digits and
// underscores there, without duplicates.
INSTANTIATE_TEST_SUITE_P(Assembly, Failures, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// The exact count of one call shows that the tool is not asked to open the target, or anything
// else, once the source is found missing.
TEST(ToolCalls, MissingSourceIsOnlyAskedAbout) {
  ResetTool();
  TempDir dir;
  EXPECT_EQ(Pack(true, dir / "none", dir / "out.epub").result, -1);
  ASSERT_EQ(Tool().calls.size(), 1u);
  EXPECT_EQ(Tool().calls[0].function, "ZRIsFileOrDirExists");
  EXPECT_EQ(Tool().calls[0].path, dir / "none");
}

TEST(ToolCalls, EpubOpensTheTargetThenTheMimetypeThroughTheTool) {
  ResetTool();
  TempDir dir;
  MakeTree(dir.path() / "src", {{"mimetype", kMediaType}});
  ASSERT_EQ(Pack(true, dir / "src", dir / "out.epub").result, 0);
  const auto opens = Tool().CallsOf("ZRfopen");
  // Asserted, not merely expected, since the lines below index both elements.
  ASSERT_EQ(opens.size(), 2u);
  // The archive is written beside the target under a fresh name, and moved over it at the end.
  const std::string beside = dir / ".zrvarn-";
  EXPECT_EQ(opens[0].path.compare(0, beside.size(), beside), 0) << opens[0].path;
  EXPECT_EQ(opens[0].path.substr(opens[0].path.size() - 4), ".tmp");
  EXPECT_EQ(opens[0].mode, "wb");
  // The listing names the whole tree, so it also shows that the temporary name is gone after the
  // move.
  EXPECT_EQ(zrvarn::test::ListTree(dir.path()), (std::vector<std::string>{"out.epub", "src/", "src/mimetype"}));
  EXPECT_EQ(opens[1].path, dir / "src/mimetype");
  EXPECT_EQ(opens[1].mode, "rb");
}

TEST(ToolCalls, TargetThatCannotBeCreatedFailsBeforeAnyEntry) {
  ResetTool();
  // Set after ResetTool, so the reset cannot undo it, and before Pack, whose first open is for
  // writing.
  Tool().failOpenForWrite = true;
  TempDir dir;
  MakeTree(dir.path() / "src", {{"mimetype", kMediaType}});
  EXPECT_EQ(Pack(true, dir / "src", dir / "out.epub").result, -1);
  EXPECT_FALSE(fs::exists(dir.path() / "out.epub"));
  EXPECT_EQ(zrvarn::test::TemporaryFiles(dir.path()), std::vector<std::string>{});
  // One open means that the call gave up at the archive itself: the mimetype was not opened, and
  // the target was not tried a second time in place.
  EXPECT_EQ(Tool().CallsOf("ZRfopen").size(), 1u);
}

TEST(ToolCalls, SourceThatCannotBeConvertedFailsTheWalk) {
  ResetTool();
  TempDir dir;
  MakeTree(dir.path() / "src", {{"a", "a"}});
  Tool().failUtf82Unicode = true;
  EXPECT_EQ(Pack(false, dir / "src", dir / "out.zip").result, -1);
  // The archive was already open when the walk failed, and no old target was there to keep, so a
  // closed archive without entries remains: 22 bytes.
  EXPECT_EQ(ReadFile(dir / "out.zip").size(), 22u);
}

// A full disk is a failure: one line names the call that failed, the result
// is -1, and the archive is still closed.
struct WriteFailureCase {
  const char* label;
  bool epub;
  std::vector<zrvarn::test::TreeFile> files;
  // The whole captured output, so a second line from a later step, such as closing the archive
  // after the first error, fails the test.
  const char* printed;
};

std::ostream& operator<<(std::ostream& os, const WriteFailureCase& c) { return os << c.label; }

class WriteFailures : public testing::TestWithParam<WriteFailureCase> {};

// On Linux, /dev/full opens normally and fails each write for lack of space, which brings out the
// error paths without filling a disk.
TEST_P(WriteFailures, PrintOneLineAndFail) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const WriteFailureCase& c = GetParam();
  ResetTool();
  TempDir dir;
  MakeTree(dir.path() / "src", c.files);
  const Call call = Pack(c.epub, dir / "src", "/dev/full");
  EXPECT_EQ(call.result, -1);
  EXPECT_EQ(call.printed, c.printed);
}

// The amount of data decides which call meets the full disk first. An empty archive has nothing to
// write until zipClose, a few bytes reach the device when their entry closes, and 1 << 20 =
// 1048576 random bytes, which hardly compress, fail while still being written.
INSTANTIATE_TEST_SUITE_P(
    DevFull, WriteFailures,
    testing::Values(
        WriteFailureCase{"empty_zip_fails_in_close", false, {}, "error -1 with zipfile in zipClose\n"},
        WriteFailureCase{"small_file_fails_when_its_entry_closes", false, {{"a.txt", "small"}, {"b.txt", "never"}},
                         "error -1 with zipfile in zipCloseFileInZip\n"},
        WriteFailureCase{"epub_fails_at_the_mimetype_entry", true, {{"mimetype", kMediaType}},
                         "error -1 with zipfile in zipCloseFileInZip\n"},
        WriteFailureCase{"large_file_fails_while_written", false,
                         {{"big.bin", zrvarn::test::RandomBytes(1 << 20, 11)}},
                         "error -1 with zipfile in zipWriteInFileInZip\n"}),
    [](const testing::TestParamInfo<WriteFailureCase>& info) { return std::string(info.param.label); });

// The archive being written is never packed into itself, whatever its name.
struct SelfCase {
  const char* label;
  bool epub;
  const char* target;    // relative to the test's directory
  const char* hardLink;  // a second name of the target inside the tree, or null
  // In the order of the archive. A zip follows the walk, so a.txt precedes mimetype; an epub puts
  // mimetype first and does not repeat it in the walk.
  std::vector<std::string> entries;
};

std::ostream& operator<<(std::ostream& os, const SelfCase& c) { return os << c.label; }

class TargetInsideSource : public testing::TestWithParam<SelfCase> {};

TEST_P(TargetInsideSource, IsSkipped) {
  const SelfCase& c = GetParam();
  ResetTool();
  TempDir dir;
  MakeTree(dir.path() / "src", {{"mimetype", kMediaType}, {"a.txt", "a"}, {"sub/z.txt", "z"}});
  const std::string target = dir / c.target;
  // The target exists before the call, so the walk can meet it in the tree, directly or through
  // the link. A hard link also needs an existing file to point to.
  WriteFile(target, kOldTarget);
  if (c.hardLink) {
    std::error_code error;
    fs::create_hard_link(zrvarn::test::U8Path(target), dir.path() / zrvarn::test::U8Path(c.hardLink), error);
    if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  }
  const Call call = Pack(c.epub, dir / "src", target);
  // Leaving out the target is not a failure: the result stays 0 and nothing is printed.
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.printed, "");
  const auto layout = ReadZipLayout(ReadFile(target));
  ASSERT_EQ(layout.error, "");
  EXPECT_EQ(zrvarn::test::EntryNames(layout), c.entries);
  if (zrvarn::test::HaveTool("python3")) {
    EXPECT_EQ(zrvarn::test::PeerCheck(zrvarn::test::PeerReader::kPythonZipfile, target, c.entries), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetInsideSource,
    testing::Values(SelfCase{"zip_at_the_top", false, "src/out.zip", nullptr, {"a.txt", "mimetype", "sub/z.txt"}},
                    SelfCase{"epub_in_a_subdirectory", true, "src/sub/book.epub", nullptr, {"mimetype", "a.txt", "sub/z.txt"}},
                    SelfCase{"zip_outside_with_a_hard_link_inside", false, "out.zip", "src/link.zip",
                             {"a.txt", "mimetype", "sub/z.txt"}}),
    [](const testing::TestParamInfo<SelfCase>& info) { return std::string(info.param.label); });

// A directory below base whose path, as the kernel is given it, leaves room
// below the path limit (4095 bytes and the terminator) for a short name such
// as "o.zip" but not for the 20 bytes of a temporary name
// (".zrvarn-XXXXXXXX.tmp"); empty where that path is not known (Windows
// itself, whose limit lies elsewhere) or the directory cannot be made.
fs::path DirectoryWithNoRoomBeside(const fs::path& base) {
  const std::string system = zrvarn::test::UnixPath(base);
  // Length of the directory's path with its trailing separator. 4083 + 5 for "o.zip" gives 4088,
  // which fits in 4095; 4083 + 20 for a temporary name gives 4103, which does not.
  constexpr size_t kWithSeparator = 4083;  // between 4095 - 19 and 4095 - 5
  // The 2 stands for the separator between base and the new part and the one behind it. At least
  // one byte must remain for the new part, otherwise the subtraction below would give zero or wrap
  // around.
  if (system.empty() || system.size() + 2 >= kWithSeparator) return fs::path();
  std::string relative;
  const size_t length = kWithSeparator - system.size() - 2;
  // Builds exactly length bytes from components of about 200, since file systems commonly limit
  // one name to 255. A separator is added only when at least two more bytes follow it, so the path
  // cannot end in one. For length 450 the parts are 200, 200 and 48 with two separators; for 202
  // the last 2 bytes extend the first component.
  while (relative.size() < length) {
    const size_t part = std::min<size_t>(200, length - relative.size());
    relative += std::string(part, 'd');
    if (relative.size() + 2 < length) relative += '/';
  }
  const fs::path dir = base / zrvarn::test::U8Path(relative);
  std::error_code error;
  fs::create_directories(dir, error);
  // Measures the finished path again, because the test depends on the exact length and not just on
  // the directory having been made.
  if (error || zrvarn::test::UnixPath(dir).size() + 1 != kWithSeparator) return fs::path();
  return dir;
}

// With no room for the temporary archive beside the target, the archive is
// written in place, as it could always be written; an old target is then not
// kept when the call fails, it holds what the call wrote.
struct NoRoomCase {
  const char* label;
  bool epub;
  bool oldTarget;  // a file is at the target before the call
  std::vector<zrvarn::test::TreeFile> files;
  int result;
  Entries entries;
};

std::ostream& operator<<(std::ostream& os, const NoRoomCase& c) { return os << c.label; }

class NoRoomBesideTheTarget : public testing::TestWithParam<NoRoomCase> {};

// Packs to a target whose path fits while the temporary name beside it does not. The call must
// fall back to opening the target itself, and the listing then shows o.zip with nothing left next
// to it.
TEST_P(NoRoomBesideTheTarget, IsWrittenInPlace) {
  const NoRoomCase& c = GetParam();
  ResetTool();
  TempDir dir;
  const fs::path deep = DirectoryWithNoRoomBeside(dir.path());
  if (deep.empty()) GTEST_SKIP() << "the system's path limit is not known here";
  const std::string target = zrvarn::test::PathString(deep / "o.zip");
  if (c.oldTarget) WriteFile(deep / "o.zip", kOldTarget);
  fs::create_directories(dir.path() / "src");
  MakeTree(dir.path() / "src", c.files);
  const Call call = Pack(c.epub, dir / "src", target);
  EXPECT_EQ(call.result, c.result);
  EXPECT_EQ(call.printed, "");
  // Listed through the platform layer, which reaches paths this long on Windows too.
  std::vector<std::string> names;
  const auto listing = zrvarn::platform::DirEnumeration::Open(zrvarn::test::Wide(zrvarn::test::PathString(deep)).c_str());
  ASSERT_NE(listing, nullptr);
  for (zrvarn::platform::DirEntry entry; listing->Next(entry);) {
    names.push_back(zrvarn::platform::WideToUtf8(entry.name.c_str()));
  }
  // The order of an enumeration is not fixed, so the names are sorted before they are compared;
  // "." and ".." are reported as well and belong in the expected list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "o.zip"}));
  const auto view = ReadWithUnzipApi(target);
  ASSERT_EQ(view.error, "");
  EXPECT_EQ(view.entries, c.entries);
}

// The second row contrasts with epub_without_mimetype_keeps_the_old_target: the same failure,
// written in place, replaces the old text with an archive holding an empty mimetype entry.
INSTANTIATE_TEST_SUITE_P(
    Assembly, NoRoomBesideTheTarget,
    testing::Values(NoRoomCase{"old_target_is_overwritten", false, true, {{"a.txt", "first"}}, 0, {{"a.txt", "first"}}},
                    NoRoomCase{"failure_over_an_old_target_leaves_what_was_written", true, true, {}, -1,
                               {{"mimetype", ""}}},
                    NoRoomCase{"missing_target_is_created", true, false, {{"mimetype", kMediaType}, {"a.txt", "a"}}, 0,
                               {{"mimetype", kMediaType}, {"a.txt", "a"}}}),
    [](const testing::TestParamInfo<NoRoomCase>& info) { return std::string(info.param.label); });

// The entry writer on an archive opened by the test.
class EntryWriter : public zrvarn::test::DirectArchive {
 protected:
  // The reset comes before the base class sets up, so that failures switched on by an earlier test
  // cannot reach the opening of this archive.
  void SetUp() override {
    ResetTool();
    DirectArchive::SetUp();
  }
  // Adds one entry to the open archive and captures what is printed. The defaults store the data;
  // 8 with level 9 asks for deflate at its strongest.
  Call Add(const std::string& name, const std::string& source, int method = 0, int level = 0) {
    Call call;
    call.printed = CaptureStdout(
        [&] { call.result = ArchiveBuilder().AddFile(target_, name.c_str(), source.c_str(), method, level); });
    return call;
  }
  // The archive must be finished before it is read back, because a reader finds the entries
  // through the records written at its end.
  Entries FinishedEntries() {
    Finish();
    return ReadWithUnzipApi(path_).entries;
  }
};

// The entry is opened before its source, so a source that cannot be opened still leaves its name
// in the archive, without data.
TEST_F(EntryWriter, MissingSourceLeavesAnEmptyEntrySilently) {
  const Call call = Add("gone", dir_ / "nothing-here");
  EXPECT_EQ(call.result, -1);
  EXPECT_EQ(call.printed, "");
  EXPECT_EQ(FinishedEntries(), (Entries{{"gone", ""}}));
}

// Unlike a source that cannot be opened, one that opens and then fails to read is reported, once
// and with its full path.
TEST_F(EntryWriter, ReadFailurePrintsTheSourcePathOnce) {
  if (!UnreadableStream(dir_.path() / "a dir")) GTEST_SKIP() << "directories do not open as streams here";
  const std::string source = dir_ / "a dir";
  const Call call = Add("d", source);
  EXPECT_EQ(call.result, -1);
  EXPECT_EQ(call.printed, "write file[" + source + "] fail !\n");
  EXPECT_EQ(FinishedEntries(), (Entries{{"d", ""}}));
}

// The zip format keeps a name's length in 16 bits, so 65536 is the first length that does not fit.
// The library's own code, -102, shows in the message alone; the caller gets kArchiveWriteFailed,
// and the entry count stays at 0.
TEST_F(EntryWriter, NameBeyond65535BytesIsRefusedByTheArchiveLibrary) {
  WriteFile(dir_ / "src", "data");
  const Call call = Add(std::string(65536, 'n'), dir_ / "src");
  EXPECT_EQ(call.result, zrvarn::kArchiveWriteFailed);
  EXPECT_EQ(call.printed, "error -102 with zipfile in zipOpenNewFileInZip4_64\n");
  EXPECT_EQ(target_.entries, 0u);
  EXPECT_TRUE(Finish().central.empty());
}

TEST_F(EntryWriter, NameOf65535BytesFits) {
  WriteFile(dir_ / "src", "data");
  const std::string name(65535, 'n');
  const Call call = Add(name, dir_ / "src", 8, 9);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.printed, "");
  EXPECT_EQ(target_.entries, 1u);
  EXPECT_EQ(zrvarn::test::EntryNames(Finish()), std::vector<std::string>{name});
}

TEST(Exports, RefuseNullArguments) {
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  const std::string src = dir / "src";
  const std::string target = dir / "out.zip";
  // Each argument is null in turn while the other is usable, so each check is reached by itself,
  // and no refused call may have created the target.
  EXPECT_EQ(ZR_CreateZipFromDir(nullptr, target.c_str()), -1);
  EXPECT_EQ(ZR_CreateZipFromDir(src.c_str(), nullptr), -1);
  EXPECT_EQ(ZR_CreateEpubFromDir(nullptr, target.c_str()), -1);
  EXPECT_EQ(ZR_CreateEpubFromDir(src.c_str(), nullptr), -1);
  EXPECT_FALSE(fs::exists(dir.path() / "out.zip"));
}

TEST(Exports, PackLikeTheirMethods) {
  ResetTool();
  TempDir dir;
  MakeTree(dir.path() / "src", {{"mimetype", kMediaType}, {"x/y.txt", "y"}});
  const std::string src = dir / "src";
  EXPECT_EQ(ZR_CreateEpubFromDir(src.c_str(), (dir / "export.epub").c_str()), 0);
  EXPECT_EQ(Pack(true, src, dir / "method.epub").result, 0);
  // Equal byte for byte, so nothing in an archive may depend on the target's name or on which way
  // the call came in. Comparing inside EXPECT_TRUE keeps a mismatch from printing both archives.
  EXPECT_TRUE(ReadFile(dir / "export.epub") == ReadFile(dir / "method.epub"));
  EXPECT_EQ(ZR_CreateZipFromDir(src.c_str(), (dir / "export.zip").c_str()), 0);
  EXPECT_EQ(Pack(false, src, dir / "method.zip").result, 0);
  EXPECT_TRUE(ReadFile(dir / "export.zip") == ReadFile(dir / "method.zip"));
  EXPECT_EQ(ZR_CreateEpubFromDir((dir / "none").c_str(), (dir / "x.epub").c_str()), -1);
}

}  // namespace

namespace {

// Completing the end records after zipClose: only archives that need it are
// reopened, and a tail that is not what minizip writes is refused, not patched.
struct TailCase {
  const char* label;
  const char* content;  // of the file at the archive's path; null: no file
  // Passed in by the caller, not read from the file, so a row can claim 65535 entries for a file
  // of two bytes.
  uint64_t entries;
  int result;
  const char* printed;
  size_t opens;  // ZRfopen calls
};

std::ostream& operator<<(std::ostream& os, const TailCase& c) { return os << c.label; }

class Zip64Completion : public testing::TestWithParam<TailCase> {};

// The count decides first: 65534 returns 0 without opening the file, while 65535, the largest
// value of the 16-bit count in the end record, makes the call open it and look for that record.
TEST_P(Zip64Completion, TouchesOnlyArchivesThatNeedIt) {
  const TailCase& c = GetParam();
  ResetTool();
  TempDir dir;
  const std::string path = dir / "archive.zip";
  if (c.content) WriteFile(path, c.content);
  int result = 0;
  EXPECT_EQ(CaptureStdout([&] { result = zrvarn::CompleteZip64EndRecords(path.c_str(), c.entries); }), c.printed);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(Tool().CallsOf("ZRfopen").size(), c.opens);
  // The content must be the same after a failure as after a call that had nothing to do.
  if (c.content) {
    EXPECT_EQ(ReadFile(path), c.content);
  }
}

constexpr char kTailFailure[] = "error -1 with zipfile in CompleteZip64EndRecords\n";

// The two bad tails fail for different reasons: "PK" is shorter than the 22 bytes of an end
// record, while the 31 digits are long enough but contain no record.
INSTANTIATE_TEST_SUITE_P(
    Tails, Zip64Completion,
    testing::Values(TailCase{"fewer_entries_are_left_alone", "not even an archive", 65534, 0, "", 0},
                    TailCase{"missing_archive_fails", nullptr, 65535, zrvarn::kArchiveWriteFailed, kTailFailure, 1},
                    TailCase{"short_file_fails", "PK", 65535, zrvarn::kArchiveWriteFailed, kTailFailure, 1},
                    TailCase{"no_end_record_fails", "0123456789012345678901234567890", 70000,
                             zrvarn::kArchiveWriteFailed, kTailFailure, 1}),
    [](const testing::TestParamInfo<TailCase>& info) { return std::string(info.param.label); });

}  // namespace
