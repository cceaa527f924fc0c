// deep_tree_test.cpp -- trees whose absolute paths pass Windows' classic 260 units, packed and extracted.
//
// The tree is made through the tool library, as a host would make it, so the
// test stands on real Windows too; under Wine, which takes long paths where
// Windows would not, the extended-length form itself is pinned by the
// conversion table of the Windows platform test.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Tool.h"
#include "ZR_Varn.h"
#include "src/platform/platform.h"
#include "src/text/utf.h"
#include "test_support.h"
#include "zip_reader.h"

namespace {

namespace platform = zrvarn::platform;
using zrvarn::test::CaptureStdout;
using zrvarn::test::TempDir;
using Tree = std::vector<std::pair<std::string, std::string>>;

constexpr size_t kDeepestUnits = 370;  // past 330, as the deepest absolute path of source and output

// Every file below root (relative path with '/' -> content) and every
// directory (relative path with a trailing '/' -> ""), sorted. Through the
// platform layer, which reaches long paths where std::filesystem of the
// Windows runtime does not.
void CollectTree(const std::u16string& root, const std::string& relative, Tree& tree) {
  const auto listing = platform::DirEnumeration::Open((root + zrvarn::test::Wide(relative)).c_str());
  ASSERT_NE(listing, nullptr) << relative;
  platform::DirEntry entry;
  while (listing->Next(entry)) {
    if (entry.name == u"." || entry.name == u"..") continue;
    const std::string name = relative + zrvarn::text::Utf16ToUtf8(entry.name);
    if (entry.attributes & platform::kAttributeDirectory) {
      tree.emplace_back(name + "/", "");
      CollectTree(root, name + "/", tree);
      continue;
    }
    FILE* in = platform::OpenFile((root + zrvarn::test::Wide(name)).c_str(), u"rb");
    ASSERT_NE(in, nullptr) << name;
    std::string content;
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) content.append(block, n);
    std::fclose(in);
    tree.emplace_back(name, content);
  }
}

Tree ReadDeepTree(const std::string& root) {
  Tree tree;
  CollectTree(zrvarn::test::Wide(root + "/"), "", tree);
  std::sort(tree.begin(), tree.end());
  return tree;
}

bool MakeFileThroughTool(const std::string& path, const std::string& content) {
  FILE* out = ZRfopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  return std::fclose(out) == 0 && written;
}

// Nested directories of 40 letters each below root, a file at every level,
// down to an absolute path of at least kDeepestUnits; the relative paths of
// the files, deepest last.
std::vector<std::string> MakeDeepTree(const std::string& root) {
  std::vector<std::string> files;
  EXPECT_EQ(ZRMkdir(root.c_str()), 0) << root;
  std::string relative;
  for (char letter = 'a'; root.size() + 1 + relative.size() + 7 < kDeepestUnits; ++letter) {
    relative += std::string(40, letter);
    EXPECT_EQ(ZRMkdir((root + "/" + relative).c_str()), 0) << relative.size();
    relative += "/";
    files.push_back(relative + "f-" + letter + ".txt");
  }
  for (const std::string& file : files) {
    EXPECT_TRUE(MakeFileThroughTool(root + "/" + file, "content of " + file)) << file.size();
  }
  return files;
}

TEST(DeepTree, PacksAndExtractsTwiceReplacingEveryFile) {
  TempDir dir;
  const std::string src = dir / "src";
  const std::vector<std::string> files = MakeDeepTree(src);
  ASSERT_GE((src + "/" + files.back()).size(), kDeepestUnits);
  const Tree source = ReadDeepTree(src);
  ASSERT_EQ(source.size(), 2 * files.size()) << "a file and a directory at every level";

  const std::string archive = dir / "deep.zip";
  int result = 99;
  std::string printed = CaptureStdout([&] { result = ZR_CreateZipFromDir(src.c_str(), archive.c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  const auto layout = zrvarn::test::ReadZipLayout(zrvarn::test::ReadFile(archive));
  EXPECT_EQ(layout.error, "");
  std::vector<std::string> names;
  for (const auto& central : layout.central) names.push_back(central.name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = files;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << "entry names stay relative";
  if (zrvarn::test::HaveTool("unzip")) {
    std::string output;
    EXPECT_EQ(zrvarn::test::RunCommand("unzip -tq " + zrvarn::test::ShellQuote(archive), &output), 0) << output;
  }

  const std::string out = dir / "out/";
  ASSERT_GE(out.size() + files.back().size(), kDeepestUnits);
  printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), out.c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(ReadDeepTree(dir / "out"), source);

  // Once more over the extracted tree: every file is there, so each is
  // written beside itself and moved over the old one.
  for (const std::string& file : files) ASSERT_TRUE(MakeFileThroughTool(out + file, "stale"));
  printed = CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), out.c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(ReadDeepTree(dir / "out"), source) << "replaced whole, with nothing left beside";
}

}  // namespace
