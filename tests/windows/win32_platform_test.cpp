// win32_platform_test.cpp -- what the platform layer and the tool stand-in do only on Windows:
// attribute words, path spellings, the absolute-path limit of a listing,
// identity through any spelling, strict UTF-8 in the tool's paths.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Tool.h"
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

const wchar_t* AsWide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Every entry of a listing, by name, with its attribute word; nothing when it cannot be opened.
std::vector<platform::DirEntry> List(const std::u16string& dir) {
  std::vector<platform::DirEntry> entries;
  auto listing = platform::DirEnumeration::Open(dir.c_str());
  if (!listing) return entries;
  platform::DirEntry entry;
  while (listing->Next(entry)) entries.push_back(entry);
  return entries;
}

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
  ASSERT_TRUE(SetFileAttributesW(AsWide(Wide(dir / "secret")), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW(AsWide(Wide(dir / "sub")), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));

  const auto entries = List(Wide(dir.prefix()));
  EXPECT_EQ(AttributesOf(entries, u"plain") & platform::kAttributeDirectory, 0u);
  const uint32_t secret = AttributesOf(entries, u"secret");
  EXPECT_NE(secret & FILE_ATTRIBUTE_HIDDEN, 0u) << "hidden and system files are listed with their bits";
  EXPECT_EQ(secret & platform::kAttributeDirectory, 0u);
  const uint32_t sub = AttributesOf(entries, u"sub");
  EXPECT_NE(sub & platform::kAttributeDirectory, 0u);
  EXPECT_NE(sub & FILE_ATTRIBUTE_HIDDEN, 0u) << "further bits stay beside the directory bit";
  SetFileAttributesW(AsWide(Wide(dir / "secret")), FILE_ATTRIBUTE_NORMAL);
}

struct Spelling {
  const char* name;
  std::string (*make)(const TempDir& dir);
};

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
                               return zrvarn::test::PathString(d.path()) + "\\b\\..\\.";
                             }}),
    [](const testing::TestParamInfo<Spelling>& info) { return std::string(info.param.name); });

TEST(Win32DirEnumeration, ListsARelativePathFromTheCurrentDirectory) {
  TempDir dir;
  WriteFile(dir.path() / "sub" / "f", "x");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const auto entries = List(u"sub");
  fs::current_path(before);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, u"f");
}

// The absolute path of a listed directory has room for 259 units and its
// terminator; a longer one is refused (the walk then fails) rather than
// listed as empty.
TEST(Win32DirEnumeration, RefusesADirectoryWhoseAbsolutePathExceedsTheClassicLimit) {
  TempDir dir;
  std::u16string base = Wide(Backslashed(zrvarn::test::PathString(dir.path())));
  ASSERT_LT(base.size() + 2, 259u);
  // Nested directories down to an absolute path of exactly 259 units; each
  // level costs a separator and up to 100 letters.
  std::u16string deep = base;
  std::vector<std::u16string> made;
  while (deep.size() < 259) {
    const size_t remaining = 259 - deep.size() - 1;
    size_t letters = std::min<size_t>(remaining, 100);
    if (remaining - letters == 1) --letters;  // leave room for a separator and a letter
    deep += u'\\';
    deep += std::u16string(letters, u'd');
    made.push_back(deep);
  }
  ASSERT_EQ(deep.size(), 259u);
  for (const auto& path : made) ASSERT_TRUE(CreateDirectoryW(AsWide(path), nullptr)) << zrvarn::text::Utf16ToUtf8(path);
  ASSERT_NE(platform::DirEnumeration::Open(deep.c_str()), nullptr) << "259 units fit";

  const std::u16string longer = deep.substr(0, deep.size() - 1) + u"ee";
  ASSERT_EQ(longer.size(), 260u);
  ASSERT_TRUE(CreateDirectoryW(AsWide(longer), nullptr));
  EXPECT_EQ(platform::DirEnumeration::Open(longer.c_str()), nullptr) << "260 units do not";
}

TEST(Win32FileId, OneFileThroughEverySpellingIncludingDirectories) {
  TempDir dir;
  WriteFile(dir.path() / "sub" / "f.txt", "12345");
  const std::string forward = dir.path().generic_u8string() + "/sub/f.txt";
  const auto id = platform::IdOfPath(Wide(forward).c_str());
  ASSERT_TRUE(id.known);
  EXPECT_TRUE(platform::IdOfPath(Wide(Backslashed(forward)).c_str()) == id);
  EXPECT_TRUE(platform::IdOfPath(Wide(dir.path().generic_u8string() + "/sub/../sub/F.TXT").c_str()) == id)
      << "names are case-insensitive";

  const auto sub = platform::IdOfPath(Wide(dir / "sub").c_str());
  EXPECT_TRUE(sub.known) << "directories are identified too";
  EXPECT_FALSE(sub == id);

  // A file held open for writing by someone else is still identified.
  FILE* writer = platform::OpenFile(Wide(forward).c_str(), u"r+b");
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(platform::IdOfPath(Wide(forward).c_str()) == id);
  const auto info = platform::InfoOfStream(writer);
  std::fclose(writer);
  EXPECT_TRUE(info.id == id);
  EXPECT_EQ(info.size, 5);
}

TEST(Win32Runtime, WritesNonAsciiNamesAsTheirUtf16Units) {
  TempDir dir;
  const std::string name = "\xCE\xB1\xCE\xB2 \xE6\x9B\xB8 \xF0\x9F\x98\x80.txt";  // αβ 書 😀.txt
  FILE* out = ZRfopen((dir / name).c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  const auto entries = List(Wide(dir.prefix()));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, u"\u03B1\u03B2 \u66F8 \U0001F600.txt");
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
  const std::string path = dir.prefix() + GetParam().bytes;
  EXPECT_EQ(ZRfopen(path.c_str(), "wb"), nullptr);
  EXPECT_EQ(ZRMkdir(path.c_str()), -1);
  EXPECT_EQ(ZRIsFileOrDirExists(path.c_str()), 0);
  EXPECT_EQ(ZRUtf82Unicode(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(zrvarn::test::ListTree(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Texts, Win32ToolInvalidUtf8Test,
                         testing::Values(BadText{"truncated", "ab\xE6\x9B"}, BadText{"lone_continuation", "a\x80"},
                                         BadText{"overlong_slash", "\xC0\xAF"},
                                         BadText{"encoded_surrogate", "\xED\xA0\x80"},
                                         BadText{"beyond_unicode", "\xF4\x90\x80\x80"},
                                         BadText{"latin1", "caf\xE9"}),
                         [](const testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

TEST(Win32Tool, TakesBackslashesDrivesAndTrailingSeparators) {
  TempDir dir;
  const std::string base = Backslashed(zrvarn::test::PathString(dir.path()));
  EXPECT_EQ(ZRMkdir((base + "\\sub\\").c_str()), 0);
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
  ASSERT_EQ(drive[1], ':');
  EXPECT_EQ(ZRMkdir((drive + "\\").c_str()), 0) << "the root of a drive exists already";
  EXPECT_EQ(ZRIsFileOrDirExists((drive + "\\").c_str()), 1);
}

}  // namespace
