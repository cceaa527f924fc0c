// extraction_outcome.h -- what one extraction at a given thread count printed, returned and left.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ZR_Varn.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace zrvarn::test {

struct ExtractionOutcome {
  int result = 99;
  std::string printed;
  std::vector<std::string> tree;                           // ListTree of the destination
  std::vector<std::pair<std::string, std::string>> files;  // ReadTree of it
};

// Extracts archive into dest with ZR_VARN_THREADS at threads; puts back the
// count the test program was started with afterwards.
inline ExtractionOutcome ExtractAt(const char* threads, const std::string& archive, const std::string& dest) {
  SetThreads(threads);
  ExtractionOutcome outcome;
  outcome.printed = CaptureStdout([&] { outcome.result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
  SetThreads(StartingThreads());
  outcome.tree = ListTree(U8Path(dest));
  outcome.files = ReadTree(U8Path(dest));
  return outcome;
}

// The thread counts compared; the first, one thread, is the reference.
inline constexpr const char* kThreadCounts[] = {"1", "2", "4", "16"};
// Those and 32, for races that need many workers in flight to show (where
// two names of a destination lead to one file); one thread again first.
inline constexpr const char* kManyThreadCounts[] = {"1", "2", "4", "16", "32"};

// The counts ExpectTheOutcomeOfOneThread compares: kThreadCounts; in a
// "threadsN:" registration of the test one thread and N alone, so that each
// registration runs at the count its name gives and none repeats the first.
inline std::vector<const char*> ComparedThreadCounts() {
  const char* started = StartingThreads();
  if (started == nullptr) return {std::begin(kThreadCounts), std::end(kThreadCounts)};
  if (std::string(started) == kThreadCounts[0]) return {kThreadCounts[0]};
  return {kThreadCounts[0], started};
}

// Extracts archive at each of ComparedThreadCounts() into a destination of its own,
// root/tN/ (passed with its trailing separator), which prepare(dest) readies
// first: leaves it missing, fills it with an older tree, mounts a small file
// system there. Expects every count to print, return and leave what one
// thread does, and no count to leave a temporary file. Returns the
// one-thread outcome, its printed lines with the destination written as
// "<dest>" (as WithDest reads them), for the caller to pin.
template <typename Prepare>
ExtractionOutcome ExpectTheOutcomeOfOneThread(const std::string& archive, const fs::path& root, Prepare&& prepare) {
  ExtractionOutcome one;
  const std::vector<const char*> counts = ComparedThreadCounts();
  for (const char* threads : counts) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const std::string dest = PathString(root / ("t" + std::string(threads))) + "/";
    prepare(dest);
    ExtractionOutcome outcome = ExtractAt(threads, archive, dest);
    for (size_t at = outcome.printed.find(dest); at != std::string::npos; at = outcome.printed.find(dest, at)) {
      outcome.printed.replace(at, dest.size(), "<dest>");
    }
    EXPECT_EQ(TemporaryFiles(U8Path(dest)), std::vector<std::string>{});
    if (threads == counts.front()) {
      one = std::move(outcome);
      continue;
    }
    EXPECT_EQ(outcome.result, one.result);
    EXPECT_EQ(outcome.printed, one.printed);
    EXPECT_EQ(outcome.tree, one.tree);
    EXPECT_TRUE(outcome.files == one.files) << "the files' bytes differ";
  }
  return one;
}

inline ExtractionOutcome ExpectTheOutcomeOfOneThread(const std::string& archive, const fs::path& root) {
  return ExpectTheOutcomeOfOneThread(archive, root, [](const std::string&) {});
}

// count deflated entries named prefix + "NNN.txt": small ones of a few
// hundred bytes to a few KiB and, at every 50th place from the 25th, one of
// several hundred KiB. Around the entries a test is about, they keep the
// workers busy well ahead of the walk, and behind it. The same seed gives
// the same contents; another seed other contents under the same names.
inline std::vector<RawEntry> ManyEntries(const std::string& prefix, int count, uint32_t seed) {
  std::vector<RawEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const size_t size = i % 50 == 25 ? 300 * 1024 + 4096 * static_cast<size_t>(i % 7)
                                     : 200 + static_cast<size_t>(i * 337 % 3800);
    std::string number = std::to_string(i);
    number.insert(0, 3 - std::min<size_t>(3, number.size()), '0');
    entries.emplace_back(prefix + number + ".txt", TextBytes(size, seed * 1000 + static_cast<uint32_t>(i)), 8);
  }
  return entries;
}

// entries, then more, one after another.
inline std::vector<RawEntry> Then(std::vector<RawEntry> entries, std::vector<RawEntry> more) {
  for (RawEntry& entry : more) entries.push_back(std::move(entry));
  return entries;
}

}  // namespace zrvarn::test
