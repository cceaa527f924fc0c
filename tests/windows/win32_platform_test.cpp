// win32_platform_test.cpp -- what the platform layer and the tool stand-in do only on Windows:
// attribute words, path spellings, paths past the classic 260-unit limit and
// their extended-length form, identity through any spelling, strict UTF-8 in
// the tool's paths.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Tool.h"
#include "src/platform/extended_length_path.h"
#include "src/platform/platform.h"
#include "src/text/utf.h"
#include "test_support.h"
#include "win32_paths.h"

namespace {

namespace platform = zrvarn::platform;
using zrvarn::test::TempDir;
using zrvarn::test::Wide;
using zrvarn::test::WriteFile;
using zrvarn::test::Backslashed;
namespace fs = zrvarn::test::fs;

// On Windows wchar_t is a 16-bit unit like char16_t, so the cast changes only the type. The
// pointer lives no longer than the string it came from: with a temporary, as in AsWide(Wide(...)),
// it may be used only within that same full expression.
const wchar_t* AsWide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Every entry of a listing, by name, with its attribute word; nothing when it cannot be opened.
std::vector<platform::DirEntry> List(const std::u16string& dir) {
  std::vector<platform::DirEntry> entries;
  auto listing = platform::DirEnumeration::Open(dir.c_str());
  if (!listing) return entries;
  // One entry is filled again by each call of Next, and push_back keeps a copy of it. The order is
  // left as it arrives, and several tests below compare or index by that order.
  platform::DirEntry entry;
  while (listing->Next(entry)) entries.push_back(entry);
  return entries;
}

// Names are compared unit by unit, so case matters here even though the file system ignores it. A
// missing name records a failure and returns 0; the test runs on, and a later check that a bit is
// clear may pass on that 0, but the test has already failed.
uint32_t AttributesOf(const std::vector<platform::DirEntry>& entries, const std::u16string& name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return entry.attributes;
  }
  ADD_FAILURE() << "not listed: " << zrvarn::text::Utf16ToUtf8(name);
  return 0;
}

TEST(Win32DirEnumeration, ReportsTheFileSystemsAttributeBits) {
  TempDir dir;
  WriteFile(dir.path() / "plain", "x");
  WriteFile(dir.path() / "secret", "x");
  fs::create_directory(dir.path() / "sub");
  // SetFileAttributesW replaces the settable bits as a whole, so both wanted bits go into one
  // call. If this failed, the checks on the hidden bit below would say nothing about the listing,
  // hence ASSERT.
  ASSERT_TRUE(SetFileAttributesW(AsWide(Wide(dir / "secret")), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW(AsWide(Wide(dir / "sub")), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));

  const auto entries = List(Wide(dir.prefix()));
  // Only the directory bit is tested, because the file system may set others on a new file, such
  // as the archive bit.
  EXPECT_EQ(AttributesOf(entries, u"plain") & platform::kAttributeDirectory, 0u);
  const uint32_t secret = AttributesOf(entries, u"secret");
  EXPECT_NE(secret & FILE_ATTRIBUTE_HIDDEN, 0u) << "hidden and system files are listed with their bits";
  EXPECT_EQ(secret & platform::kAttributeDirectory, 0u);
  const uint32_t sub = AttributesOf(entries, u"sub");
  EXPECT_NE(sub & platform::kAttributeDirectory, 0u);
  EXPECT_NE(sub & FILE_ATTRIBUTE_HIDDEN, 0u) << "further bits stay beside the directory bit";
  // FILE_ATTRIBUTE_NORMAL stands alone and clears the hidden and system bits again.
  SetFileAttributesW(AsWide(Wide(dir / "secret")), FILE_ATTRIBUTE_NORMAL);
}

struct Spelling {
  const char* name;
  // A plain function pointer: the lambdas below capture nothing and so convert to it. The
  // directory exists only once the test runs, so the spelling has to be made then and not when the
  // cases are listed.
  std::string (*make)(const TempDir& dir);
};

// GoogleTest finds this operator when it prints a parameter; without it a failure would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Spelling& s) { return os << s.name; }

class Win32PathSpellingTest : public testing::TestWithParam<Spelling> {};

// However the directory is spelled, the search pattern gets exactly one
// separator before "*", and the same entries come back.
TEST_P(Win32PathSpellingTest, ListsTheSameEntries) {
  TempDir dir;
  WriteFile(dir.path() / "a.txt", "x");
  fs::create_directory(dir.path() / "b");
  const std::string spelled = GetParam().make(dir);
  std::vector<std::string> names;
  for (const auto& entry : List(Wide(spelled))) names.push_back(zrvarn::text::Utf16ToUtf8(entry.name));
  // The names are not sorted before the comparison, so this also pins their order: "." and ".."
  // first, then the rest by name.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.txt", "b"})) << spelled;
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, Win32PathSpellingTest,
    testing::Values(Spelling{"backslashes", [](const TempDir& d) { return Backslashed(zrvarn::test::PathString(d.path())); }},
                    Spelling{"trailing_backslash",
                             [](const TempDir& d) { return Backslashed(zrvarn::test::PathString(d.path())) + "\\"; }},
                    Spelling{"forward_slashes",
                             [](const TempDir& d) { return zrvarn::test::PathString(d.path().generic_u8string()); }},
                    Spelling{"trailing_slash", [](const TempDir& d) { return d.path().generic_u8string() + "/"; }},
                    Spelling{"dot_parts",
                             [](const TempDir& d) {
                               // This goes down into b, back up and then stays in place:
                               // "<dir>\b\..\." comes down to "<dir>". The test makes b
                               // beforehand.
                               return zrvarn::test::PathString(d.path()) + "\\b\\..\\.";
                             }}),
    [](const testing::TestParamInfo<Spelling>& info) { return std::string(info.param.name); });

TEST(Win32DirEnumeration, ListsARelativePathFromTheCurrentDirectory) {
  TempDir dir;
  WriteFile(dir.path() / "sub" / "f", "x");
  // The current directory belongs to the whole process. It is put back before the first ASSERT,
  // which would otherwise return from the test and leave later tests inside a temporary directory
  // that Windows will not remove while it is current.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const auto entries = List(u"sub");
  fs::current_path(before);
  // ".", ".." and "f" make three, so index 2 is the file; the ASSERT guards that access.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, u"f");
}

// Nested directories below base down to an absolute path of exactly units
// units, each level a separator and up to 100 letters; every level is made
// through the extended-length form, as a host's own tool would have to.
std::u16string MakeDeepDirectory(const std::u16string& base, size_t units) {
  std::u16string deep = base;
  while (deep.size() < units) {
    // The 1 is the separator that goes in front of the letters. The caller must leave at least two
    // units between base and the target, or the last level would have a separator and no name.
    const size_t remaining = units - deep.size() - 1;
    size_t letters = std::min<size_t>(remaining, 100);
    // With 101 units remaining, 100 letters would leave a single unit, enough for a separator but
    // not for a name after it. Taking 99 leaves two, and the next round fills them with a
    // separator and one letter.
    if (remaining - letters == 1) --letters;  // leave room for a separator and a letter
    deep += u'\\';
    deep += std::u16string(letters, u'd');
    // The extended form is taken literally, so base must already be absolute and use only
    // backslashes. The iterators copy the text unit by unit.
    const std::wstring extended = L"\\\\?\\" + std::wstring(deep.begin(), deep.end());
    // An existing directory counts as success because calls with the same base share their upper
    // levels. From a base of 50 units, the targets 259, 260 and 370 all pass through the same
    // directories at 151 and 252 units.
    EXPECT_TRUE(CreateDirectoryW(extended.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        << zrvarn::text::Utf16ToUtf8(deep);
  }
  return deep;
}

// Listings reach directories whose absolute paths pass the classic 260
// units (MAX_PATH, terminator included), as walks of deep trees need.
TEST(Win32DirEnumeration, ListsDirectoriesOnEitherSideOfTheClassicLimit) {
  TempDir dir;
  const std::u16string base = Wide(Backslashed(zrvarn::test::PathString(dir.path())));
  // Leaves room below the base for a separator and at least one letter even for the shortest
  // target, as MakeDeepDirectory needs.
  ASSERT_LT(base.size() + 2, 259u);
  // 259 units plus the terminator just fill the classic 260, 260 is the first length that does not
  // fit, and 370 is well beyond. The file name adds six more units, so the file's own path is past
  // the limit in every round.
  for (size_t units : {size_t{259}, size_t{260}, size_t{370}}) {
    const std::u16string deep = MakeDeepDirectory(base, units);
    ASSERT_EQ(deep.size(), units);
    const std::u16string file = deep + u"\\f.txt";
    FILE* out = platform::OpenFile(file.c_str(), u"wb");
    ASSERT_NE(out, nullptr) << units << " units";
    std::fclose(out);
    std::vector<std::string> names;
    for (const auto& entry : List(deep)) names.push_back(zrvarn::text::Utf16ToUtf8(entry.name));
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "f.txt"})) << units << " units";
    EXPECT_TRUE(platform::IdOfPath(file.c_str()).known) << units << " units";
  }
}

struct ExtendedCase {
  const char* label;
  // The paths are strings and not literals because some cases are put together from kLongPart.
  std::wstring path;
  std::wstring expected;  // "<cwd>" stands for the current directory, "<drive>" for its drive
};

std::ostream& operator<<(std::ostream& os, const ExtendedCase& c) { return os << c.label; }

class Win32ExtendedLengthPathTest : public testing::TestWithParam<ExtendedCase> {};

std::wstring CurrentDirectory() {
  // Asked with no buffer, the call returns the size with the terminator; the second call returns
  // the length without it, and resize cuts the string to that. For "C:\a" these are 5 and 4.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(size, L'\0');
  cwd.resize(GetCurrentDirectoryW(size, &cwd[0]));
  return cwd;
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& what, const std::wstring& with) {
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // replaced again. The pattern must not be empty, since an empty one would be found without end.
  for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// The form the system takes literally past 260 units: absolute, '\\' only,
// "." and ".." resolved first, "\\?\\UNC\\" for network paths; forms that
// are literal already are left alone.
TEST_P(Win32ExtendedLengthPathTest, IsTheAbsolutePathBehindTheExtendedPrefix) {
  const ExtendedCase& c = GetParam();
  std::wstring cwd = CurrentDirectory();
  // At the root of a drive the current directory is "C:\"; without this, "<cwd>\sub" would expand
  // to a doubled separator.
  if (!cwd.empty() && cwd.back() == L'\\') cwd.pop_back();
  // The drive is the first two units, such as "C:", so the tests have to run from a directory on a
  // drive letter and not from a network share.
  const std::wstring expected = ReplaceAll(ReplaceAll(c.expected, L"<cwd>", cwd), L"<drive>", cwd.substr(0, 2));
  EXPECT_EQ(zrvarn::platform::ExtendedLengthPath(c.path), expected);
}

// One part stays below the 255 units a file name may have, while several together pass 260. In the
// long case ".." removes the second of four parts, and the three left still make 367 units before
// the prefix is added.
const std::wstring kLongPart(120, L'x');

// In "C:\a\.\b\..\c\." the dots vanish and ".." takes b with it, leaving "C:\a\c". For network
// paths server and share together are the root, so ".." cannot climb above the share. A path that
// already begins with "\\?\" keeps even its "..", because there it is an ordinary name to the
// system.
INSTANTIATE_TEST_SUITE_P(
    Paths, Win32ExtendedLengthPathTest,
    testing::Values(
        ExtendedCase{"drive", L"C:\\dir\\file.txt", L"\\\\?\\C:\\dir\\file.txt"},
        ExtendedCase{"drive_root", L"C:\\", L"\\\\?\\C:\\"},
        ExtendedCase{"trailing_separator_kept", L"C:\\dir\\", L"\\\\?\\C:\\dir\\"},
        ExtendedCase{"slashes", L"C:/dir/sub/file.txt", L"\\\\?\\C:\\dir\\sub\\file.txt"},
        ExtendedCase{"mixed_and_doubled_separators", L"C:\\dir//sub\\/file.txt", L"\\\\?\\C:\\dir\\sub\\file.txt"},
        ExtendedCase{"dot_parts", L"C:\\a\\.\\b\\..\\c\\.", L"\\\\?\\C:\\a\\c"},
        ExtendedCase{"dot_dot_above_the_root", L"C:\\..\\..\\x", L"\\\\?\\C:\\x"},
        ExtendedCase{"trailing_dots_and_blanks", L"C:\\dir\\name. .", L"\\\\?\\C:\\dir\\name"},
        ExtendedCase{"unc", L"\\\\server\\share\\dir\\file.txt", L"\\\\?\\UNC\\server\\share\\dir\\file.txt"},
        ExtendedCase{"unc_with_slashes_and_dots", L"//server/share/a/../b/./c", L"\\\\?\\UNC\\server\\share\\b\\c"},
        ExtendedCase{"unc_dot_dot_stops_at_the_share", L"\\\\server\\share\\..\\..\\x",
                     L"\\\\?\\UNC\\server\\share\\x"},
        ExtendedCase{"relative", L"sub\\file.txt", L"\\\\?\\<cwd>\\sub\\file.txt"},
        ExtendedCase{"relative_with_dots", L"./sub/../other/./f", L"\\\\?\\<cwd>\\other\\f"},
        ExtendedCase{"current_directory", L".", L"\\\\?\\<cwd>"},
        ExtendedCase{"rooted_on_the_current_drive", L"\\top\\f", L"\\\\?\\<drive>\\top\\f"},
        ExtendedCase{"past_the_classic_limit",
                     L"C:\\" + kLongPart + L"\\" + kLongPart + L"\\..\\" + kLongPart + L"\\" + kLongPart + L"\\f",
                     L"\\\\?\\C:\\" + kLongPart + L"\\" + kLongPart + L"\\" + kLongPart + L"\\f"},
        ExtendedCase{"extended_already", L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
        ExtendedCase{"extended_unc_already", L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        ExtendedCase{"device_path", L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
        ExtendedCase{"device_name", L"NUL", L"\\\\.\\NUL"},
        ExtendedCase{"empty", L"", L""}),
    [](const testing::TestParamInfo<ExtendedCase>& info) { return std::string(info.param.label); });

TEST(Win32FileId, OneFileThroughEverySpellingIncludingDirectories) {
  TempDir dir;
  WriteFile(dir.path() / "sub" / "f.txt", "12345");
  const std::string forward = dir.path().generic_u8string() + "/sub/f.txt";
  const auto id = platform::IdOfPath(Wide(forward).c_str());
  ASSERT_TRUE(id.known);
  EXPECT_TRUE(platform::IdOfPath(Wide(Backslashed(forward)).c_str()) == id);
  // Two differences at once: a detour through "..", and the file name in capitals.
  EXPECT_TRUE(platform::IdOfPath(Wide(dir.path().generic_u8string() + "/sub/../sub/F.TXT").c_str()) == id)
      << "names are case-insensitive";

  const auto sub = platform::IdOfPath(Wide(dir / "sub").c_str());
  EXPECT_TRUE(sub.known) << "directories are identified too";
  EXPECT_FALSE(sub == id);

  // A file held open for writing by someone else is still identified.
  FILE* writer = platform::OpenFile(Wide(forward).c_str(), u"r+b");
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(platform::IdOfPath(Wide(forward).c_str()) == id);
  // Has to be read while the stream is open; the result is a value of its own and is compared
  // after the stream is closed.
  const auto info = platform::InfoOfStream(writer);
  std::fclose(writer);
  EXPECT_TRUE(info.id == id);
  EXPECT_EQ(info.size, 5);
}

TEST(Win32Runtime, WritesNonAsciiNamesAsTheirUtf16Units) {
  TempDir dir;
  // The last character takes four bytes in UTF-8 and a surrogate pair in UTF-16, so this name also
  // covers text beyond the BMP.
  const std::string name = "\xCE\xB1\xCE\xB2 \xE6\x9B\xB8 \xF0\x9F\x98\x80.txt";  // αβ 書 😀.txt
  FILE* out = ZRfopen((dir / name).c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  const auto entries = List(Wide(dir.prefix()));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, u"\u03B1\u03B2 \u66F8 \U0001F600.txt");
  // The way back: the listed units must give exactly the bytes the file was made with.
  EXPECT_EQ(platform::WideToUtf8(entries[2].name.c_str()), name);
}

struct BadText {
  const char* name;
  const char* bytes;
};

std::ostream& operator<<(std::ostream& os, const BadText& b) { return os << b.name; }

class Win32ToolInvalidUtf8Test : public testing::TestWithParam<BadText> {};

// The tool converts paths with MultiByteToWideChar's strict mode, so text
// that is not UTF-8 names no file, as it does with the POSIX stand-in.
TEST_P(Win32ToolInvalidUtf8Test, NamesNoFile) {
  TempDir dir;
  // Only the last part of the path is malformed. The directory before it is real, so a failure
  // comes from the text and not from a missing parent.
  const std::string path = dir.prefix() + GetParam().bytes;
  EXPECT_EQ(ZRfopen(path.c_str(), "wb"), nullptr);
  EXPECT_EQ(ZRMkdir(path.c_str()), -1);
  EXPECT_EQ(ZRIsFileOrDirExists(path.c_str()), 0);
  EXPECT_EQ(ZRUtf82Unicode(path.c_str(), nullptr), nullptr);
  // A lenient conversion would put replacement characters in place of the bad bytes and create an
  // entry under that other name; the empty tree shows that neither the open nor the mkdir did so.
  EXPECT_EQ(zrvarn::test::ListTree(dir.path()), std::vector<std::string>{});
}

// Each text breaks UTF-8 in its own way: E6 9B lacks its third byte, 80 has no lead byte, C0 AF
// spells "/" in two bytes, ED A0 80 would be the surrogate D800, F4 90 80 80 would be 110000 hex,
// just past the last code point, and a lone E9 announces two bytes that never come.
INSTANTIATE_TEST_SUITE_P(Texts, Win32ToolInvalidUtf8Test,
                         testing::Values(BadText{"truncated", "ab\xE6\x9B"}, BadText{"lone_continuation", "a\x80"},
                                         BadText{"overlong_slash", "\xC0\xAF"},
                                         BadText{"encoded_surrogate", "\xED\xA0\x80"},
                                         BadText{"beyond_unicode", "\xF4\x90\x80\x80"},
                                         BadText{"latin1", "caf\xE9"}),
                         [](const testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

// The tool stand-in makes directories and opens files past 260 units, as
// a host's tool library must for ZR_Varn's deep trees; each level is made
// with its own ZRMkdir, as extraction makes them.
TEST(Win32Tool, MakesDirectoriesAndOpensFilesPastTheClassicLimit) {
  TempDir dir;
  std::string deep = Backslashed(zrvarn::test::PathString(dir.path()));
  while (deep.size() < 370) {
    // Each round adds 61 units, an odd number, so the length changes between even and odd and the
    // separators alternate. From 50 units the lengths are 111, 172, 233, 294, 355 and 416, where
    // the loop ends.
    deep += (deep.size() % 2 == 0 ? "\\" : "/") + std::string(60, 'e');
    ASSERT_EQ(ZRMkdir(deep.c_str()), 0) << deep.size() << " units";
    EXPECT_EQ(ZRIsFileOrDirExists(deep.c_str()), 1);
  }
  const std::string file = deep + "\\f.bin";
  FILE* out = ZRfopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("deep", out);
  std::fclose(out);
  EXPECT_EQ(ZRIsFileExists(file.c_str()), 1);
  // ZRIsFileExists answers 1 for files only; a directory counts just for ZRIsFileOrDirExists.
  EXPECT_EQ(ZRIsFileExists(deep.c_str()), 0);
  FILE* in = ZRfopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // Eight zeroed bytes for four of text: fread stops at the end of the file with 4, and the zeros
  // left behind terminate the string for the comparison below.
  char read[8] = {};
  EXPECT_EQ(std::fread(read, 1, sizeof read, in), 4u);
  std::fclose(in);
  EXPECT_STREQ(read, "deep");
}

TEST(Win32Tool, TakesBackslashesDrivesAndTrailingSeparators) {
  TempDir dir;
  const std::string base = Backslashed(zrvarn::test::PathString(dir.path()));
  EXPECT_EQ(ZRMkdir((base + "\\sub\\").c_str()), 0);
  // ZRMkdir also returns 0 for a directory that exists already, as the drive root below shows, so
  // the directory itself is looked up too.
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
  FILE* out = ZRfopen((base + "\\sub\\f.bin").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  EXPECT_EQ(ZRIsFileExists((base + "\\sub\\f.bin").c_str()), 1);
  EXPECT_EQ(ZRIsFileExists((base + "\\SUB\\F.BIN").c_str()), 1) << "names are case-insensitive";
  EXPECT_EQ(ZRIsFileExists((base + "\\sub").c_str()), 0);
  EXPECT_EQ(ZRIsFileOrDirExists((base + "\\sub\\").c_str()), 1);

  // Making the directories of an output path starts with its drive prefix.
  const std::string drive = base.substr(0, 2);
  // On a network path the second unit would be a backslash, and the checks below would not be
  // about a drive.
  ASSERT_EQ(drive[1], ':');
  // The backslash matters: "C:" alone means the current directory on that drive, "C:\" its root.
  EXPECT_EQ(ZRMkdir((drive + "\\").c_str()), 0) << "the root of a drive exists already";
  EXPECT_EQ(ZRIsFileOrDirExists((drive + "\\").c_str()), 1);
}

}  // namespace
