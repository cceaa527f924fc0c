// platform_test.cpp -- the platform layer: opening by UTF-16 path, listing order and attributes, file identity.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include "src/platform/file_beside.h"
#include "src/platform/platform.h"
#include "src/text/utf.h"
#include "test_support.h"

namespace {

namespace platform = zrvarn::platform;
using zrvarn::test::TempDir;
using zrvarn::test::Wide;
using zrvarn::test::WriteFile;
namespace fs = zrvarn::test::fs;

// Runs the platform layer against real files and compares its answers with what the test put on
// disk. Tests that need files make them in a TempDir of their own. The listing tests go through
// List, which drains an enumeration into a vector, and mostly through Names, which turns the
// entries into UTF-8 without changing their order, so order is compared too. The replacement tests
// choose a destination, create a file beside it and move that file over it. Blocks under _WIN32
// separate what differs by system, such as name case, links, FIFOs and permission bits.
std::vector<platform::DirEntry> List(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  auto listing = platform::DirEnumeration::Open(Wide(dir).c_str());
  // ASSERT_NE returns without a value, so it cannot stand in a function that returns a vector. The
  // failure is recorded here, and the next line leaves with an empty list before listing is
  // dereferenced.
  EXPECT_NE(listing, nullptr) << dir;
  if (!listing) return entries;
  platform::DirEntry entry;
  while (listing->Next(entry)) entries.push_back(entry);
  return entries;
}

std::vector<std::string> Names(const std::vector<platform::DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(zrvarn::text::Utf16ToUtf8(e.name));
  return names;
}

TEST(DirEnumeration, ListsDotsFirstThenByUpperCasedUnitsThenExactUnits) {
  TempDir dir;
  // Upper-casing puts '_' (0x5F) after the letters and 'é' (É, 0xC9) after 'z'.
  for (const char* name : {"b.txt", "_under", "a.txt", "Zeta", "\xC3\xA9t\xC3\xA9", "f", ".hidden", "A.txt",
                           "\xE6\x9B\xB8", "10", "9"}) {
    // The order of creation counts where names ignore case: "a.txt" is made before "A.txt", so the
    // lower-case spelling is the one listed.
    WriteFile(dir.path() / zrvarn::test::U8Path(name), "x");
  }
  // A directory among files shows that kinds are not grouped: "dir" lands between "b.txt" and "f".
  fs::create_directory(dir.path() / "dir");
#if defined(_WIN32)
  // Names are case-insensitive: "A.txt" opened the existing "a.txt".
  const std::vector<std::string> expected = {".", "..", ".hidden", "10", "9", "a.txt", "b.txt", "dir", "f",
                                             "Zeta", "_under", "\xC3\xA9t\xC3\xA9", "\xE6\x9B\xB8"};
#else
  // "A.txt" and "a.txt" are equal once upper-cased, so the exact units decide: 0x41 comes before
  // 0x61. Digits compare as text, hence "10" before "9", and "f" precedes "Zeta" because F (0x46)
  // is below Z (0x5A).
  const std::vector<std::string> expected = {".",    "..",    ".hidden", "10",       "9",
                                             "A.txt", "a.txt", "b.txt",  "dir",      "f",
                                             "Zeta", "_under", "\xC3\xA9t\xC3\xA9", "\xE6\x9B\xB8"};
#endif
  EXPECT_EQ(Names(List(dir.prefix())), expected);
  EXPECT_EQ(Names(List(zrvarn::test::PathString(dir.path()))), expected) << "with or without a trailing separator";
}

TEST(DirEnumeration, ReportsTheDirectoryBitAndOrdinaryFiles) {
  TempDir dir;
  WriteFile(dir.path() / "file", "x");
  WriteFile(dir.path() / ".dotfile", "x");
  fs::create_directory(dir.path() / "sub");
  fs::create_directory(dir.path() / ".dotdir");
  for (const auto& entry : List(dir.prefix())) {
    const std::string name = zrvarn::text::Utf16ToUtf8(entry.name);
    const bool isDir = name == "." || name == ".." || name == "sub" || name == ".dotdir";
    // Only the directory bit is compared, so an entry may carry other attributes; a leading dot in
    // a name must not affect the bit.
    EXPECT_EQ((entry.attributes & platform::kAttributeDirectory) != 0, isDir) << name;
  }
}

#if !defined(_WIN32)
TEST(DirEnumeration, FollowsSymbolicLinksAsOpeningDoes) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  WriteFile(dir.path() / "real" / "f", "x");
  // The relative target "real" is resolved from the directory that holds the link, not from the
  // working directory.
  fs::create_directory_symlink("real", dir.path() / "link");
  for (const auto& entry : List(dir.prefix())) {
    if (entry.name == u"link") {
      EXPECT_NE(entry.attributes & platform::kAttributeDirectory, 0u);
    }
  }
}
#endif

TEST(DirEnumeration, EmptyDirectoryListsOnlyTheDots) {
  TempDir dir;
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(Names(List(dir.prefix())), (std::vector<std::string>{".", ".."}));
}

// Failure is a null pointer and not an empty listing, so a caller can tell it from an empty
// directory, which still lists its two dots.
TEST(DirEnumeration, RefusesWhatIsNoDirectory) {
  TempDir dir;
  WriteFile(dir.path() / "file", "x");
  EXPECT_EQ(platform::DirEnumeration::Open(nullptr), nullptr);
  EXPECT_EQ(platform::DirEnumeration::Open(u""), nullptr);
  EXPECT_EQ(platform::DirEnumeration::Open(Wide(dir / "missing").c_str()), nullptr);
  EXPECT_EQ(platform::DirEnumeration::Open(Wide(dir / "file").c_str()), nullptr);
}

TEST(OpenFile, OpensByUtf16PathAndFailsCleanly) {
  TempDir dir;
  // The name holds a character of one UTF-16 unit (U+66F8) and one that needs a surrogate pair
  // (U+1F600), so both forms pass through the path conversion.
  WriteFile(dir.path() / zrvarn::test::U8Path("\xE6\x9B\xB8 \xF0\x9F\x98\x80.txt"), "content");
  FILE* in = platform::OpenFile(Wide(dir / "\xE6\x9B\xB8 \xF0\x9F\x98\x80.txt").c_str(), u"rb");
  ASSERT_NE(in, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 7u);
  std::fclose(in);

  EXPECT_EQ(platform::OpenFile(nullptr, u"rb"), nullptr);
  EXPECT_EQ(platform::OpenFile(u"", u"rb"), nullptr);
  EXPECT_EQ(platform::OpenFile(Wide(dir / "missing").c_str(), u"rb"), nullptr);
}

TEST(FileId, SameFileSameIdOtherFileOtherId) {
  TempDir dir;
  WriteFile(dir.path() / "a", "12345");
  WriteFile(dir.path() / "b", "x");
  const auto a = platform::IdOfPath(Wide(dir / "a").c_str());
  const auto b = platform::IdOfPath(Wide(dir / "b").c_str());
  // Needed beside the next check: unknown ids are unequal too, so that one would also pass if
  // neither file had been identified.
  EXPECT_TRUE(a.known);
  EXPECT_FALSE(a == b);
  FILE* stream = platform::OpenFile(Wide(dir / "a").c_str(), u"rb");
  ASSERT_NE(stream, nullptr);
  // The stream has to be open while it is asked; its id must equal the one found by path.
  const auto info = platform::InfoOfStream(stream);
  std::fclose(stream);
  EXPECT_TRUE(info.id == a);
  EXPECT_EQ(info.size, 5);
  EXPECT_FALSE(platform::IdOfPath(Wide(dir / "missing").c_str()).known);
  // Two files that could not be identified must not be taken for one and the same.
  EXPECT_FALSE(platform::FileId{} == platform::FileId{}) << "unknown ids never match";
}

TEST(DuplicateString, CopiesIntoTheRuntimeHeap) {
  char* copy = platform::DuplicateString("abc");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  // The copy belongs to the caller and is released with free, not delete.
  std::free(copy);
  EXPECT_EQ(platform::DuplicateString(nullptr), nullptr);
}

TEST(ReplacingAFile, TheDestinationIsEmptyOrMissingOnlyWhenNothingButDotsIsThere) {
  TempDir dir;
  const std::string root = zrvarn::test::PathString(dir.path());
  EXPECT_TRUE(platform::IsMissingOrEmptyDirectory(root + "/missing/"));
  fs::create_directories(dir.path() / "empty");
  EXPECT_TRUE(platform::IsMissingOrEmptyDirectory(root + "/empty/"));
  WriteFile(dir.path() / "full/x", "x");
  EXPECT_FALSE(platform::IsMissingOrEmptyDirectory(root + "/full/"));
  // An empty subdirectory is enough to make its parent count as not empty.
  fs::create_directories(dir.path() / "holds_a_directory/d");
  EXPECT_FALSE(platform::IsMissingOrEmptyDirectory(root + "/holds_a_directory"));
  EXPECT_FALSE(platform::IsMissingOrEmptyDirectory(root + "/full/x")) << "a file is no empty directory";
}

// The answer is the path itself when there is something to replace. A directory, a missing name
// and an empty path all give the same empty string.
TEST(ReplacingAFile, OnlyAnExistingRegularFileIsReplaced) {
  TempDir dir;
  const std::string root = zrvarn::test::PathString(dir.path());
  WriteFile(dir.path() / "file.txt", "old");
  fs::create_directories(dir.path() / "dir");
  EXPECT_EQ(platform::ExistingWritableFile(root + "/file.txt"), root + "/file.txt");
  EXPECT_EQ(platform::ExistingWritableFile(root + "/dir"), "");
  EXPECT_EQ(platform::ExistingWritableFile(root + "/missing.txt"), "");
  EXPECT_EQ(platform::ExistingWritableFile(""), "");
}

TEST(ReplacingAFile, ANewFileBesideItHasAFreshNameAndMovesOverIt) {
  TempDir dir;
  const std::string target = zrvarn::test::PathString(dir.path()) + "/target.txt";
  WriteFile(target, "old");
  std::string first;
  std::string second;
  FILE* a = zrvarn::CreateFileBeside(target, first);
  // Made while the first file still exists, so its name is taken and the second call has to find
  // another.
  FILE* b = zrvarn::CreateFileBeside(target, second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(fs::path(zrvarn::test::U8Path(first)).parent_path(), dir.path());
  // fputs may only fill the stream's buffer and fclose flushes it, so both must succeed before the
  // file is moved.
  EXPECT_EQ(std::fputs("new", a) >= 0 && std::fclose(a) == 0, true);
  EXPECT_EQ(std::fclose(b), 0);
  EXPECT_TRUE(platform::ReplaceFileWith(target, first));
  EXPECT_EQ(zrvarn::test::ReadFile(zrvarn::test::U8Path(target)), "new");
  EXPECT_TRUE(platform::RemoveFile(second));
  EXPECT_FALSE(platform::RemoveFile(second));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  // One file was moved and the other removed, so a leftover temporary file would show up here.
  EXPECT_EQ(left, std::vector<std::string>{"target.txt"});
}

#if !defined(_WIN32)
// A FIFO would make the open for writing wait for a reader, and a socket
// cannot be opened: both are replaced as files are. A device is written as it is.
TEST(ReplacingAFile, AFifoOrASocketIsReplacedAndADeviceIsNot) {
  TempDir dir;
  const std::string root = zrvarn::test::PathString(dir.path());
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
  const std::string socketPath = root + "/socket";
  // Bound under a short name (a socket's path has at most 107 bytes), then moved into place.
  const std::string bound = "/tmp/zrvarn-socket-" + std::to_string(getpid());
  // Zeroed whole, so the bytes after the copied name already terminate it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(bound.begin(), bound.end(), address.sun_path);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  // A socket file left under this name would make bind fail. The result is ignored because usually
  // nothing is there.
  unlink(bound.c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor leaves the socket's entry in the file system, which is what the test
  // needs.
  close(listening);
  ASSERT_EQ(rename(bound.c_str(), socketPath.c_str()), 0);
  EXPECT_EQ(platform::ExistingWritableFile(root + "/fifo"), root + "/fifo");
  EXPECT_EQ(platform::ExistingWritableFile(socketPath), socketPath);
  if (fs::exists("/dev/null")) {
    EXPECT_EQ(platform::ExistingWritableFile("/dev/null"), "");
  }
}

// The new file belongs to whoever extracts: it takes the old file's
// permission bits, never its setuid, setgid or sticky bit.
TEST(ReplacingAFile, TheNewFileKeepsOnlyThePermissionBits) {
  TempDir dir;
  const std::string root = zrvarn::test::PathString(dir.path());
  // The modes cover setuid with setgid, the sticky bit, setgid alone and no special bit; the new
  // file must get 0755, 0777, 0640 and 0600.
  for (const mode_t mode : {mode_t{06755}, mode_t{01777}, mode_t{02640}, mode_t{0600}}) {
    const std::string old = root + "/old";
    WriteFile(dir.path() / "old", "old");
    // Set by chmod because the mode given when a file is created is cut by the umask.
    ASSERT_EQ(chmod(old.c_str(), mode), 0);
    const std::string created = root + "/created";
    FILE* stream = platform::CreateNewFile(created, old);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    struct stat info {};
    ASSERT_EQ(stat(created.c_str(), &info), 0);
    // The 01777 round expects 0777, which a umask of 022 would reduce to 0755, so the bits must be
    // set regardless of the umask.
    EXPECT_EQ(info.st_mode & 07777, mode & 0777) << std::oct << mode;
    // Both names must be free again for the next round, since CreateNewFile refuses a path that
    // exists.
    ASSERT_EQ(unlink(created.c_str()), 0);
    ASSERT_EQ(unlink(old.c_str()), 0);
  }
}
#endif

// The modification time of path in seconds since 1970, as the platform's own stat reads it.
long long ModifiedSeconds(const std::string& path) {
#if defined(_WIN32)
  struct _stat64 info {};
  const std::u16string wide = Wide(path);
  // wchar_t has 16 bits on Windows, as char16_t has, hence the cast. A failed read gives -1, which
  // cannot equal the time the test sets.
  return _wstat64(reinterpret_cast<const wchar_t*>(wide.c_str()), &info) == 0 ? info.st_mtime : -1;
#else
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
#endif
}

// What extraction's host options set on disk: times of files and directories, whether a path is taken.
TEST(Platform, SetsModificationTimesAndTellsWhetherAPathIsTaken) {
  TempDir dir;
  WriteFile(dir.path() / "f.txt", "x");
  fs::create_directories(dir.path() / "d");
  for (const char* name : {"f.txt", "d", "d/"}) {
    const std::string path = dir / name;
    ASSERT_TRUE(platform::SetModificationTime(path, 981173106)) << name;
    // For "d/" the time is read back through the plain name "d", so only the setter meets the
    // trailing separator.
    EXPECT_EQ(ModifiedSeconds(dir / "f.txt" == path ? path : dir / "d"), 981173106) << name;
    EXPECT_TRUE(platform::PathIsTaken(path)) << name;
  }
  EXPECT_FALSE(platform::SetModificationTime(dir / "none", 981173106));
  EXPECT_FALSE(platform::PathIsTaken(dir / "none"));
  EXPECT_TRUE(platform::SetPermissionBits(dir / "f.txt", 0640));
#if !defined(_WIN32)
  struct stat info {};
  ASSERT_EQ(stat((dir.path() / "f.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The target is never created, so a check that follows the link would find nothing; PathIsTaken
  // has to look at the link itself.
  ASSERT_EQ(symlink("missing", (dir.path() / "dangling").c_str()), 0);
  EXPECT_TRUE(platform::PathIsTaken(dir / "dangling")) << "a dangling link is there";
#endif
}

}  // namespace
