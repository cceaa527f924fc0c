// same_bytes_test.cpp -- every thread count packs a tree to the very bytes recorded for it.
//
// The trees are made here from fixed seeds, so only their archives' SHA-256
// digests are kept (same_bytes.sha256, beside this file). They were recorded
// with the single-threaded packer that came before the worker threads; each
// tree is now packed with ZR_VARN_THREADS at 1, 2, 3 and 16 and must give the
// recorded digest every time. To record them again (only when the archive
// format is meant to change):
//     ZRVARN_RECORD_DIGESTS=tests/create/same_bytes.sha256 build/native/bin/create_same_bytes_test
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ZR_Varn.h"
#include "create_fixtures.h"
#include "sha256.h"

namespace zrvarn::test {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// Bytes of a file of the given seed: text, random, or text with random runs,
// as books, images and logs are.
std::string Content(std::mt19937& gen, size_t size) {
  const uint32_t seed = gen();
  switch (gen() % 3) {
    case 0:
      return TextBytes(size, seed);
    case 1:
      return RandomBytes(size, seed);
    default: {
      std::string out = TextBytes(size, seed);
      for (size_t at = 0; at + 64 < size; at += 4096 + gen() % 8192) out.replace(at, 64, RandomBytes(64, seed + at));
      return out;
    }
  }
}

// An EPUB-like book: mimetype, container, package, chapters, a stylesheet, images.
std::vector<TreeFile> Book(uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<TreeFile> files = {{"mimetype", "application/epub+zip"},
                                 {"META-INF/container.xml", TextBytes(250, seed)},
                                 {"OEBPS/package.opf", TextBytes(4000, seed + 1)},
                                 {"OEBPS/styles/book.css", TextBytes(1500, seed + 2)}};
  // One draw per statement: the order in which arguments are evaluated is the compiler's.
  for (int i = 0; i < 60; ++i) {
    const size_t size = 2 * kKiB + gen() % (80 * kKiB);
    files.push_back({"OEBPS/chapter-" + std::to_string(i) + ".xhtml", TextBytes(size, gen())});
  }
  for (int i = 0; i < 8; ++i) {
    const size_t size = 5 * kKiB + gen() % (300 * kKiB);
    files.push_back({"OEBPS/images/image-" + std::to_string(i) + ".png", RandomBytes(size, gen())});
  }
  return files;
}

// Many small files (a few bytes to 6 KiB) in nested folders.
std::vector<TreeFile> SmallFiles(uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<TreeFile> files;
  for (int i = 0; i < 3000; ++i) {
    std::string folder = "d" + std::to_string(gen() % 24);
    if (gen() % 3 == 0) folder += "/sub" + std::to_string(gen() % 4);
    const std::string name = folder + "/f" + std::to_string(i) + (gen() % 2 ? ".txt" : ".bin");
    const size_t size = gen() % (6 * kKiB);
    files.push_back({name, Content(gen, size)});
  }
  return files;
}

// A file past the compressed bytes that packing holds in flight (64 MiB),
// between smaller files, and a second large one after it.
std::vector<TreeFile> LargeFile(uint32_t seed) {
  std::mt19937 gen(seed);
  std::string big = RandomBytes(64 * kMiB + 300 * kKiB, seed);
  for (size_t at = 0; at < big.size(); at += 2 * kMiB) big.replace(at, 256 * kKiB, TextBytes(256 * kKiB, seed + at));
  return {{"a/first.txt", TextBytes(70 * kKiB, gen())},
          {"b/big.bin", std::move(big)},
          {"b/next.txt", TextBytes(5 * kKiB, gen())},
          {"c/second.bin", Content(gen, 3 * kMiB)},
          {"z.txt", TextBytes(100, gen())}};
}

// Empty files at every depth, empty folders, an empty mimetype.
std::vector<TreeFile> EmptyFiles(uint32_t) {
  return {{"mimetype", ""},        {"e1", ""},           {"a/e2", ""}, {"a/b/e3", ""},
          {"a/b/c/d/e4", ""},      {"a/text.txt", "x"},  {"f/e5", ""}, {"f/g/h/e6", ""},
          {"f/mimetype", ""},      {"z/last", ""}};
}

// Names beyond ASCII, each of which carries a Unicode Path field, between
// ASCII names, which carry none.
std::vector<TreeFile> Names(uint32_t seed) {
  std::mt19937 gen(seed);
  return {{"mimetype", "application/epub+zip"},
          {"caf\xC3\xA9/vid\xC3\xA9.txt", TextBytes(3 * kKiB, gen())},
          {"caf\xC3\xA9/plain.txt", TextBytes(200, gen())},
          {"\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt", TextBytes(900, gen())},
          {"\xF0\x9F\x93\x98 book.bin", RandomBytes(2 * kKiB, gen())},
          {"stra\xC3\x9F" "e.txt", TextBytes(50, gen())},
          {"z.txt", TextBytes(10, gen())}};
}

struct Case {
  const char* name;
  std::vector<TreeFile> (*make)(uint32_t);
  uint32_t seed;
  bool epub;
  const char* folders;  // empty folders to add, ';' separated
};

const Case kCases[] = {
    {"book.epub", Book, 11, true, ""},
    {"book.zip", Book, 12, false, ""},
    {"small.zip", SmallFiles, 21, false, "d3/empty;x/y/z"},
    {"large.zip", LargeFile, 31, false, ""},
    {"empty.zip", EmptyFiles, 41, false, "a/b/nothing;only/empty/folders"},
    {"empty.epub", EmptyFiles, 41, true, "a/b/nothing"},
    {"names.zip", Names, 51, false, ""},
    {"names.epub", Names, 52, true, ""},
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

std::map<std::string, std::string> RecordedDigests() {
  std::map<std::string, std::string> digests;
  std::ifstream in(SourceDir() / "tests/create/same_bytes.sha256");
  std::string digest, name;
  while (in >> digest >> name) digests[name] = digest;
  return digests;
}

// Packs the case's tree (made below dir) and returns the archive's digest.
std::string PackedDigest(const TempDir& dir, const Case& c, const std::string& archive) {
  int result = -1;
  const std::string printed = CaptureStdout([&] {
    const std::string src = dir / "src";
    result = c.epub ? ZR_CreateEpubFromDir(src.c_str(), archive.c_str()) : ZR_CreateZipFromDir(src.c_str(), archive.c_str());
  });
  EXPECT_EQ(result, 0) << c.name;
  EXPECT_EQ(printed, "") << c.name;
  return Sha256Hex(ReadFile(U8Path(archive)));
}

void MakeCase(const TempDir& dir, const Case& c) {
  MakeTree(dir.path() / "src", c.make(c.seed));
  std::stringstream folders(c.folders);
  for (std::string folder; std::getline(folders, folder, ';');) {
    if (!folder.empty()) fs::create_directories(dir.path() / "src" / U8Path(folder));
  }
}

class SameBytes : public testing::TestWithParam<Case> {
 protected:
  void TearDown() override { SetThreads(nullptr); }
};

TEST_P(SameBytes, AtEveryThreadCountAsRecorded) {
  const Case& c = GetParam();
  TempDir dir;
  MakeCase(dir, c);

  if (const char* record = std::getenv("ZRVARN_RECORD_DIGESTS")) {
    std::ofstream(record, std::ios::app) << PackedDigest(dir, c, dir / "out") << "  " << c.name << "\n";
    return;
  }
  const std::map<std::string, std::string> recorded = RecordedDigests();
  ASSERT_EQ(recorded.count(c.name), 1u) << "no digest recorded for " << c.name;
  for (const char* threads : {"1", "2", "3", "16"}) {
    SetThreads(threads);
    EXPECT_EQ(PackedDigest(dir, c, dir / (std::string("out-") + threads)), recorded.at(c.name))
        << c.name << " packed with ZR_VARN_THREADS=" << threads;
    fs::remove(dir.path() / (std::string("out-") + threads));
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, SameBytes, testing::ValuesIn(kCases), [](const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (ch == '.') ch = '_';
  }
  return name;
});

}  // namespace
}  // namespace zrvarn::test
