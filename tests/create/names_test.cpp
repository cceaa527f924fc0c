// names_test.cpp -- entry names beyond ASCII as every reader sees them, and names that are not UTF-8.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "create_fixtures.h"
#include "src/platform/platform.h"
#include "test_support.h"
#include "zip_reader.h"

namespace zrvarn::test {
namespace {

const std::vector<TreeFile> kNamedTree = {
    {"caf\xC3\xA9/vid\xC3\xA9.txt", "video"},
    {"plain.txt", "ascii"},
    {"\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x9B\xB8.txt", "kanji"},
};

std::vector<std::string> NamesOf(const std::vector<TreeFile>& files) {
  std::vector<std::string> names;
  for (const TreeFile& file : files) names.push_back(file.path);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) lines.push_back(text.substr(start, end - start));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class NamedArchive : public testing::Test {
 protected:
  void SetUp() override {
    MakeTree(dir_.path() / "src", kNamedTree);
    ASSERT_EQ(ZR_CreateZipFromDir((dir_ / "src").c_str(), archive_.c_str()), 0);
  }
  TempDir dir_;
  const std::string archive_ = dir_ / "out.zip";
};

// MS-DOS as host and the flag alone make Debian's unzip read the names as
// code page 437 ("caf+\xC2\xA2"); the Unicode Path field makes it list and
// extract them as they are, under a UTF-8 locale.
TEST_F(NamedArchive, DebianUnzipListsAndExtractsTheNames) {
  if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  std::string listed;
  ASSERT_EQ(RunCommand("LC_ALL=C.UTF-8 unzip -Z1 " + ShellQuote(archive_), &listed), 0) << listed;
  EXPECT_EQ(SortedLines(listed), NamesOf(kNamedTree));
  std::string output;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir_ / "") + " && LC_ALL=C.UTF-8 unzip -q out.zip -d unzipped", &output), 0)
      << output;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"caf\xC3\xA9/vid\xC3\xA9.txt", "video"}, {"plain.txt", "ascii"}, {"\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x9B\xB8.txt", "kanji"}};
  EXPECT_EQ(ReadTree(dir_.path() / "unzipped"), expected);
}

TEST_F(NamedArchive, SevenZipListsTheNames) {
  if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  std::string listed;
  ASSERT_EQ(RunCommand("7zz l -slt -ba " + ShellQuote(archive_) + " | sed -n 's/^Path = //p'", &listed), 0) << listed;
  EXPECT_EQ(SortedLines(listed), NamesOf(kNamedTree));
}

TEST_F(NamedArchive, OtherReadersAndOurOwnExtractionReadTheNamesAsBefore) {
  for (PeerReader reader : {PeerReader::kPythonZipfile, PeerReader::kSevenZip, PeerReader::kBsdtar}) {
    if (!HaveTool(PeerCommand(reader))) continue;
    std::vector<std::string> walkOrder = {"caf\xC3\xA9/vid\xC3\xA9.txt", "plain.txt",
                                          "\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x9B\xB8.txt"};
    EXPECT_EQ(PeerCheck(reader, archive_, walkOrder), "") << PeerName(reader);
  }
  std::string printed = CaptureStdout([&] { EXPECT_EQ(ZR_UnzipFileFromDir(archive_.c_str(), (dir_ / "ours/").c_str()), 0); });
  EXPECT_EQ(printed, "");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"caf\xC3\xA9/vid\xC3\xA9.txt", "video"}, {"plain.txt", "ascii"}, {"\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x9B\xB8.txt", "kanji"}};
  EXPECT_EQ(ReadTree(dir_.path() / "ours"), expected);
}

// File names of bytes that are not UTF-8 (POSIX) go in as those bytes,
// without flag bit 11 and without a Unicode Path field, so that two of them
// stay two entries; readers decode them as code page 437.
TEST(NonUtf8Names, AreStoredAsTheirBytesAndStayDistinct) {
  if (platform::kWindowsPathRules) GTEST_SKIP() << "file names are UTF-16 here";
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  WriteFile(dir.path() / "src" / fs::path(std::string("\xFE.txt")), "b");
  WriteFile(dir.path() / "src" / fs::path(std::string("\xFF.txt")), "c");
  const std::string archive = dir / "out.zip";
  ASSERT_EQ(ZR_CreateZipFromDir((dir / "src").c_str(), archive.c_str()), 0);
  const ZipLayout layout = ReadZipLayout(ReadFile(archive));
  ASSERT_EQ(layout.error, "");
  ASSERT_EQ(layout.central.size(), 2u);
  const std::vector<std::string> stored = {"\xFE.txt", "\xFF.txt"};
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(layout.central[i].name, stored[i]);
    EXPECT_EQ(layout.local[i].name, stored[i]);
    EXPECT_EQ(layout.central[i].flags, 2);
    EXPECT_EQ(layout.central[i].extra, "");
    EXPECT_EQ(layout.local[i].extra, "");
  }
  std::string printed = CaptureStdout([&] { EXPECT_EQ(ZR_UnzipFileFromDir(archive.c_str(), (dir / "out/").c_str()), 0); });
  EXPECT_EQ(printed, "");
  // Code page 437: 0xFE is U+25A0, 0xFF is U+00A0.
  const std::vector<std::pair<std::string, std::string>> expected = {{"\xC2\xA0.txt", "c"}, {"\xE2\x96\xA0.txt", "b"}};
  EXPECT_EQ(ReadTree(dir.path() / "out"), expected);
  if (HaveTool("python3")) {
    EXPECT_EQ(PeerCheck(PeerReader::kPythonZipfile, archive, {"\xE2\x96\xA0.txt", "\xC2\xA0.txt"}), "");
  }
}

}  // namespace
}  // namespace zrvarn::test
