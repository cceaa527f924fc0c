// win32_archive_test.cpp -- packing and extracting where Windows' file system has rules of its own:
// UTF-16 names, two separators, device names and alternate data streams.
#include <windows.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "src/common/archive_file.h"
#include "src/common/handles.h"
#include "src/platform/platform.h"
#include "src/text/utf.h"
#include "test_support.h"
#include "win32_paths.h"

namespace {

namespace platform = zrvarn::platform;
using zrvarn::test::CaptureStdout;
using zrvarn::test::TempDir;
using zrvarn::test::Wide;
using zrvarn::test::WriteFile;
using zrvarn::test::Backslashed;
namespace fs = zrvarn::test::fs;

constexpr unsigned kUtf8NameFlag = 0x800;  // general purpose bit 11


// Name and general purpose flags of every entry, in central-directory order.
std::vector<std::pair<std::string, unsigned>> EntriesOf(const std::string& archivePath) {
  std::vector<std::pair<std::string, unsigned>> entries;
  zlib_filefunc64_def io = zrvarn::ArchiveFileDefinition();
  zrvarn::UnzipReader reader(unzOpen2_64(archivePath.c_str(), &io));
  EXPECT_TRUE(reader) << archivePath;
  if (!reader) return entries;
  for (int step = unzGoToFirstFile(reader.get()); step == UNZ_OK; step = unzGoToNextFile(reader.get())) {
    unz_file_info64 info;
    char name[1024];
    EXPECT_EQ(unzGetCurrentFileInfo64(reader.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    entries.emplace_back(std::string(name, info.size_filename), static_cast<unsigned>(info.flag));
  }
  return entries;
}

// An archive whose entries carry exactly the given names (bytes as stored), each holding its own name.
void WriteArchive(const std::string& path, const std::vector<std::string>& names) {
  zlib_filefunc64_def io = zrvarn::ArchiveFileDefinition();
  zrvarn::ZipWriter writer(zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io));
  ASSERT_TRUE(writer) << path;
  for (const std::string& name : names) {
    ASSERT_EQ(zipOpenNewFileInZip(writer.get(), name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(writer.get(), name.data(), static_cast<unsigned>(name.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(writer.get()), ZIP_OK);
  }
  ASSERT_EQ(writer.Close(), ZIP_OK);
}

// The UTF-16 names of a directory's entries as the runtime lists them, without "." and "..".
std::vector<std::u16string> Listed(const std::string& dir) {
  std::vector<std::u16string> names;
  auto listing = platform::DirEnumeration::Open(Wide(dir).c_str());
  EXPECT_NE(listing, nullptr) << dir;
  if (!listing) return names;
  platform::DirEntry entry;
  while (listing->Next(entry)) {
    if (entry.name != u"." && entry.name != u"..") names.push_back(entry.name);
  }
  return names;
}

TEST(Win32Archive, NonAsciiNamesAreWrittenInUtf8AndExtractToTheSameUtf16Names) {
  TempDir dir;
  // Latin, Greek, CJK and a character outside the BMP (a surrogate pair in UTF-16).
  const std::string folder = "caf\xC3\xA9";                                       // café
  const std::string greek = "\xCE\xB1\xCE\xB2\xCE\xB3.txt";                       // αβγ.txt
  const std::string cjk = "\xE6\x9B\xB8\xE5\xBA\xAB \xF0\x9F\x98\x80.txt";        // 書庫 😀.txt
  WriteFile(dir.path() / "src" / zrvarn::test::U8Path(folder) / zrvarn::test::U8Path(greek), "alpha");
  WriteFile(dir.path() / "src" / zrvarn::test::U8Path(cjk), "emoji");
  WriteFile(dir.path() / "src" / "plain.txt", "plain");
  const std::string archive = dir / "names.zip";
  ASSERT_EQ(ZR_CreateZipFromDir((dir / "src").c_str(), archive.c_str()), 0);

  const auto entries = EntriesOf(archive);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, folder + "/" + greek);
  EXPECT_EQ(entries[1].first, "plain.txt");
  EXPECT_EQ(entries[2].first, cjk);
  EXPECT_NE(entries[0].second & kUtf8NameFlag, 0u) << "non-ASCII names carry the UTF-8 flag";
  EXPECT_EQ(entries[1].second & kUtf8NameFlag, 0u) << "ASCII names do not";
  EXPECT_NE(entries[2].second & kUtf8NameFlag, 0u);

  const std::string out = dir / "out" + "\\";
  std::string printed = CaptureStdout([&] { EXPECT_EQ(ZR_UnzipFileFromDir(archive.c_str(), out.c_str()), 0); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Listed(out), (std::vector<std::u16string>{u"caf\u00E9", u"plain.txt", u"\u66F8\u5EAB \U0001F600.txt"}));
  EXPECT_EQ(Listed(out + folder), (std::vector<std::u16string>{u"\u03B1\u03B2\u03B3.txt"}));
  EXPECT_EQ(zrvarn::test::ReadTree(dir.path() / "out"), zrvarn::test::ReadTree(dir.path() / "src"));
}

TEST(Win32Archive, PacksASourceGivenWithBackslashesUnderSlashSeparatedNames) {
  TempDir dir;
  WriteFile(dir.path() / "src" / "a" / "b" / "c.txt", "c");
  WriteFile(dir.path() / "src" / "top.txt", "t");
  const std::string source = Backslashed(dir / "src") + "\\";
  const std::string archive = dir / "tree.zip";
  ASSERT_EQ(ZR_CreateZipFromDir(source.c_str(), archive.c_str()), 0);
  const auto entries = EntriesOf(archive);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "a/b/c.txt");
  EXPECT_EQ(entries[1].first, "top.txt");
}

struct SeparatorCase {
  const char* name;
  bool backslashDestination;  // the destination prefix ends in '\\' (else in '/')
};

std::ostream& operator<<(std::ostream& os, const SeparatorCase& c) { return os << c.name; }

class Win32BackslashNameTest : public testing::TestWithParam<SeparatorCase> {};

// '\\' separates directories in entry names as '/' does, whichever separator
// the destination ends in, and every missing directory is made: names as
// PowerShell 5.1's Compress-Archive writes them, a directory entry of that
// kind, and a name that mixes both.
TEST_P(Win32BackslashNameTest, MakesTheDirectoriesOfTheParentPath) {
  const SeparatorCase c = GetParam();
  TempDir dir;
  const std::string archive = dir / "backslashes.zip";
  WriteArchive(archive, {"dir\\sub\\file.txt", "docs\\guide\\", "docs\\guide\\intro.txt", "a/b\\c.txt", "top.txt"});
  const std::string out = c.backslashDestination ? Backslashed(dir / "out") + "\\" : dir / "out" + "/";
  int result = 0;
  const std::string printed =
      CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), out.c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(zrvarn::test::ListTree(dir.path() / "out"),
            (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt", "dir/", "dir/sub/", "dir/sub/file.txt", "docs/",
                                      "docs/guide/", "docs/guide/intro.txt", "top.txt"}));
  EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "out" / "a" / "b" / "c.txt"), "a/b\\c.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, Win32BackslashNameTest,
    testing::Values(SeparatorCase{"backslash_destination", true}, SeparatorCase{"slash_destination", false}),
    [](const testing::TestParamInfo<SeparatorCase>& info) { return std::string(info.param.name); });

struct WindowsNameCase {
  const char* name;   // test name
  const char* entry;  // entry name as stored
  bool unsafe;
};

std::ostream& operator<<(std::ostream& os, const WindowsNameCase& c) { return os << c.name; }

class Win32EntryNameTest : public testing::TestWithParam<WindowsNameCase> {};

// A device name opens the device wherever it stands, with any extension, and
// a ':' names an alternate data stream (or a drive): such entries are skipped
// with their line, nothing is created for them, and the extraction fails;
// names that only resemble them are extracted.
TEST_P(Win32EntryNameTest, RefusesWhatWouldOpenADeviceOrAStream) {
  const WindowsNameCase c = GetParam();
  TempDir dir;
  const std::string archive = dir / "names.zip";
  WriteArchive(archive, {c.entry, "safe.txt"});
  const std::string out = dir / "out" + "/";
  int result = 0;
  const std::string printed =
      CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), out.c_str()); });
  if (c.unsafe) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(printed, "error unsafe entry name " + std::string(c.entry) + ", skipped\n");
    EXPECT_EQ(zrvarn::test::ListTree(dir.path() / "out"), std::vector<std::string>{"safe.txt"});
  } else {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, "");
    std::string listed = c.entry;
    std::replace(listed.begin(), listed.end(), '\\', '/');
    EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "out" / zrvarn::test::U8Path(listed)), c.entry);
  }
  EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "out" / "safe.txt"), "safe.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Names, Win32EntryNameTest,
    testing::Values(WindowsNameCase{"con", "CON", true}, WindowsNameCase{"nul_with_extension", "nul.txt", true},
                    WindowsNameCase{"aux_in_a_directory", "docs/Aux.tar.gz", true},
                    WindowsNameCase{"prn_as_a_directory", "prn/readme.txt", true},
                    WindowsNameCase{"com9", "sub\\com9.log", true}, WindowsNameCase{"lpt1", "LpT1", true},
                    WindowsNameCase{"stream", "file.txt:hidden", true},
                    WindowsNameCase{"colon_in_a_directory", "a:b/c.txt", true},
                    WindowsNameCase{"colon_later", "dir/x:y", true},
                    // Ports numbered with a superscript digit, and the console.
                    WindowsNameCase{"com_superscript_one", "COM\xC2\xB9", true},
                    WindowsNameCase{"lpt_superscript_two_with_extension", "lpt\xC2\xB2.txt", true},
                    WindowsNameCase{"com_superscript_three_as_a_directory", "sub/Com\xC2\xB3/x.txt", true},
                    WindowsNameCase{"conin", "CONIN$", true},
                    WindowsNameCase{"conout_with_extension", "dir\\conout$.log", true},
                    // Parts that end in a dot or a blank: Windows drops those when it makes
                    // a directory and keeps them when the file below is opened.
                    WindowsNameCase{"directory_ending_in_a_blank", "dir /f", true},
                    WindowsNameCase{"directory_ending_in_a_dot", "dir./f", true},
                    WindowsNameCase{"file_ending_in_a_dot", "file.", true},
                    WindowsNameCase{"file_ending_in_a_blank", "sub/file.txt ", true},
                    WindowsNameCase{"dot_and_blank", ". ", true},
                    WindowsNameCase{"com0_is_no_device", "COM0.txt", false},
                    WindowsNameCase{"lpt0_is_no_device", "LPT0", false},
                    WindowsNameCase{"com_superscript_four_is_no_device", "COM\xE2\x81\xB4", false},
                    WindowsNameCase{"conin_inside_a_name", "conin$x.txt", false},
                    WindowsNameCase{"dot_part_stays", "./sub/./dot.txt", false},
                    WindowsNameCase{"inner_dots_and_blanks_stay", "a. b/c .d", false},
                    WindowsNameCase{"lpt10_is_no_device", "lpt10", false},
                    WindowsNameCase{"console_is_no_device", "console.txt", false},
                    WindowsNameCase{"device_name_inside_a_name", "my-con.txt", false},
                    WindowsNameCase{"nested_plain", "sub/dir/ok.txt", false}),
    [](const testing::TestParamInfo<WindowsNameCase>& info) { return std::string(info.param.name); });

}  // namespace
