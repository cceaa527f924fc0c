// concurrency_test.cpp -- the exports keep no state: many packs and extractions at once, each on its own files.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZR_Varn.h"
#include "test_support.h"

namespace zrvarn::test {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 6;

using Tree = std::vector<std::pair<std::string, std::string>>;

// A tree of its own for each thread and round: names, sizes and bytes differ.
Tree TreeFor(int thread, int round) {
  const uint32_t seed = static_cast<uint32_t>(thread * 100 + round);
  return {{"mimetype", "application/epub+zip"},
          {"t" + std::to_string(thread) + ".txt", TextBytes(1000 + 37 * seed, seed)},
          {"d/r" + std::to_string(round) + ".bin", RandomBytes(8192 * (round + 1) + thread, seed)},
          {"d/e/empty", ""},
          {"d/e/big.txt", TextBytes(150 * 1024 + seed, seed + 1)}};
}

// One round: pack as ZIP twice and as EPUB, extract both, compare with the source.
void RunRound(const TempDir& dir, int thread, int round, std::atomic<int>& checked) {
  const fs::path base = dir.path() / ("t" + std::to_string(thread) + "-r" + std::to_string(round));
  const Tree tree = TreeFor(thread, round);
  for (const auto& [name, data] : tree) WriteFile(base / "src" / name, data);
  const std::string src = PathString(base / "src");
  const std::string zip = PathString(base / "out.zip");
  const std::string again = PathString(base / "again.zip");
  const std::string epub = PathString(base / "out.epub");

  EXPECT_EQ(ZR_CreateZipFromDir(src.c_str(), zip.c_str()), 0) << base;
  EXPECT_EQ(ZR_CreateZipFromDir(src.c_str(), again.c_str()), 0) << base;
  EXPECT_EQ(ZR_CreateEpubFromDir(src.c_str(), epub.c_str()), 0) << base;
  EXPECT_EQ(ReadFile(zip), ReadFile(again)) << "packing the same tree twice differs: " << base;
  EXPECT_EQ(ZR_UnzipFileFromDir(zip.c_str(), (PathString(base / "from-zip") + "/").c_str()), 0) << base;
  EXPECT_EQ(ZR_UnzipFileFromDir(epub.c_str(), (PathString(base / "from-epub") + "/").c_str()), 0) << base;

  const auto expected = ReadTree(base / "src");
  EXPECT_EQ(ReadTree(base / "from-zip"), expected) << base;
  EXPECT_EQ(ReadTree(base / "from-epub"), expected) << base;
  ++checked;
}

TEST(Concurrency, ManyPacksAndExtractionsAtOnceEachGiveTheirOwnExactResult) {
  TempDir dir;
  std::atomic<int> checked{0};
  std::string printed = CaptureStdout([&] {
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&, thread] {
        for (int round = 0; round < kRounds; ++round) RunRound(dir, thread, round, checked);
      });
    }
    for (auto& t : threads) t.join();
  });
  EXPECT_EQ(checked.load(), kThreads * kRounds);
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace zrvarn::test
