// method_archives_test.cpp -- archives of every compression method, made by real writers, extracted case by case.
//
// make_method_archives.py writes the archives at build time (7-Zip, Python's
// zipfile, the zstd tool) with each case's expected result, printed lines and
// files (see its header): whole trees per method, one archive mixing every
// method, and per method damaged data, a wrong CRC-32 and a claimed
// dictionary or window past the memory bound, each over an existing file
// that must keep its bytes. A writer that is missing leaves its cases out.
#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "test_support.h"

namespace {

namespace fs = zrvarn::test::fs;
using zrvarn::test::ReadFile;

const fs::path kArchivesDir = ZRVARN_METHOD_ARCHIVES_DIR;
const std::string kOwnBytes = "the caller's own bytes";

struct MethodCase {
  std::string name;
  std::string archive;
  int result = 0;
  std::string printed;
  std::vector<std::string> existing;
  std::vector<std::string> files;
  std::vector<std::string> kept;
};

std::ostream& operator<<(std::ostream& os, const MethodCase& c) { return os << c.name; }

std::vector<MethodCase> ReadCases() {
  std::ifstream in(kArchivesDir / "cases.txt");
  std::vector<MethodCase> cases;
  MethodCase current;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    const std::string rest = line.size() > key.size() + 1 ? line.substr(key.size() + 1) : "";
    if (key == "case") {
      current = MethodCase{};
      words >> current.name >> current.archive;
    } else if (key == "result") {
      words >> current.result;
    } else if (key == "stdout") {
      size_t count = 0;
      words >> count;
      for (size_t i = 0; i < count && std::getline(in, line); ++i) current.printed += line + "\n";
    } else if (key == "existing") {
      current.existing.push_back(rest);
    } else if (key == "file") {
      current.files.push_back(rest);
    } else if (key == "kept") {
      current.kept.push_back(rest);
    } else if (key == "end") {
      cases.push_back(current);
    }
  }
  return cases;
}

class MethodArchiveTest : public testing::TestWithParam<MethodCase> {};

TEST_P(MethodArchiveTest, ExtractsAsTheCaseSays) {
  const MethodCase& c = GetParam();
  zrvarn::test::TempDir dir;
  const fs::path dest = dir.path() / "dest";
  for (const std::string& path : c.existing) zrvarn::test::WriteFile(dest / path, kOwnBytes);
  const std::string archive = zrvarn::test::PathString(kArchivesDir / c.archive);
  const std::string destPrefix = dir / "dest/";
  int result = 99;
  const std::string printed =
      zrvarn::test::CaptureStdout([&] { result = ZR_UnzipFileFromDir(archive.c_str(), destPrefix.c_str()); });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(printed, c.printed);

  std::vector<std::string> expected = c.files;
  expected.insert(expected.end(), c.kept.begin(), c.kept.end());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> files;
  if (fs::exists(dest)) {
    for (const std::string& path : zrvarn::test::ListTree(dest)) {
      if (path.back() != '/') files.push_back(path);
    }
  }
  EXPECT_EQ(files, expected);
  for (const std::string& path : c.files) {
    EXPECT_TRUE(ReadFile(dest / path) == ReadFile(kArchivesDir / "tree" / path)) << path << " differs";
  }
  for (const std::string& path : c.kept) EXPECT_EQ(ReadFile(dest / path), kOwnBytes) << path;
}

INSTANTIATE_TEST_SUITE_P(Writers, MethodArchiveTest, testing::ValuesIn(ReadCases()),
                         [](const testing::TestParamInfo<MethodCase>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MethodArchiveTest);

}  // namespace
