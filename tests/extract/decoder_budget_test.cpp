// decoder_budget_test.cpp -- many decoders with large dictionaries at once give what one thread gives.
//
// Archives of 16 LZMA entries whose headers ask for 127 MiB dictionaries,
// and of 32 asking for 64 MiB, each within one decoder's bound: one thread
// extracts them whole. Workers that each held such a decoder would pass a
// 32-bit address space (the DLL under Wine shows it by itself) and stop
// with an allocation failure after a few files, a different few each run.
// Natively the same is shown in a child process whose address space is
// bounded well below what every worker's dictionary would take, and in one
// with room for a single dictionary, where a worker's allocation fails.
#include <cstdio>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "address_space.h"
#include "extraction_outcome.h"
#include "test_support.h"

namespace {

namespace fs = zrvarn::test::fs;
using zrvarn::test::CaptureStdout;
using zrvarn::test::ExtractAt;
using zrvarn::test::ExtractionOutcome;
using zrvarn::test::TempDir;

struct Row {
  const char* archive;  // below the method archives
  size_t entries;
  std::vector<const char*> threads;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.archive; }

class DecoderBudget : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    path_ = fs::path(ZRVARN_METHOD_ARCHIVES_DIR) / GetParam().archive;
    if (!fs::exists(path_)) GTEST_SKIP() << "no archive was written (" << path_ << ")";
  }
  // The one-thread outcome: every entry whole.
  ExtractionOutcome Reference(TempDir& dir) {
    const ExtractionOutcome one = ExtractAt("1", zrvarn::test::PathString(path_), dir / "t1/");
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(one.printed, "");
    EXPECT_EQ(one.files.size(), GetParam().entries);
    for (size_t i = 0; i < one.files.size(); ++i) {
      EXPECT_EQ(one.files[i].second.rfind("entry " + std::to_string(i) + "\n", 0), 0u) << one.files[i].first;
    }
    return one;
  }
  fs::path path_;
};

TEST_P(DecoderBudget, ManyThreadsGiveTheOutcomeOfOne) {
  TempDir dir;
  const ExtractionOutcome one = Reference(dir);
  for (const char* threads : GetParam().threads) {
    const ExtractionOutcome many = ExtractAt(threads, zrvarn::test::PathString(path_), dir / ("t" + std::string(threads) + "/"));
    EXPECT_EQ(many.result, one.result) << threads << " threads";
    EXPECT_EQ(many.printed, one.printed) << threads << " threads";
    EXPECT_TRUE(many.files == one.files) << threads << " threads: the files differ";
  }
}

#if !defined(_WIN32)
// Extracts archive into dest with ZR_VARN_THREADS at threads, in a child
// process that may take room bytes of address space more than this one holds.
ExtractionOutcome ExtractWithin(unsigned long long room, const char* threads, const std::string& archive,
                                const std::string& dest) {
  ExtractionOutcome outcome;
  int status = -1;
  zrvarn::test::SetThreads(threads);
  outcome.printed = CaptureStdout([&] {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      // One malloc arena: each thread's own would reserve 64 MiB of address space.
      mallopt(M_ARENA_MAX, 1);
      const rlimit limit{zrvarn::test::AddressSpaceInUse() + room, RLIM_INFINITY};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(99);
      const int code = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str());
      std::fflush(stdout);
      _exit(code == 0 ? 0 : 1);
    }
    waitpid(child, &status, 0);
  });
  zrvarn::test::SetThreads(nullptr);
  EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_NE(WEXITSTATUS(status), 99) << "the address space could not be limited";
  outcome.result = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
  outcome.files = zrvarn::test::ReadTree(zrvarn::test::U8Path(dest));
  return outcome;
}

// 1.25 GiB more than the process holds: the call's budget, the walk's own
// decoder beyond it, the workers' stacks and the bytes in flight fit; the
// dictionaries of every worker at once (15 x 127 MiB, 32 x 64 MiB) do not.
constexpr unsigned long long kRoom = 1280ull << 20;

TEST_P(DecoderBudget, ManyThreadsFitWhereTheDecodersOfEveryWorkerDoNot) {
#ifdef ZRVARN_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizers need an unlimited address space";
#endif
  TempDir dir;
  const ExtractionOutcome one = Reference(dir);
  for (const char* threads : GetParam().threads) {
    const ExtractionOutcome many =
        ExtractWithin(kRoom, threads, zrvarn::test::PathString(path_), dir / ("limited" + std::string(threads) + "/"));
    EXPECT_EQ(many.result, one.result) << threads << " threads";
    EXPECT_EQ(many.printed, one.printed) << threads << " threads";
    EXPECT_TRUE(many.files == one.files) << threads << " threads";
  }
}

// Room for one 127 MiB dictionary, not two, although the budget lets two
// decoders have them: whichever of the two entries' decoders allocates
// second fails. A worker ahead of the walk must leave its entry to the walk;
// the walk's own entry, when a worker ahead holds the memory, must get it
// back from the workers; either way the outcome is one thread's.
TEST(DecoderBudgetAlone, AWorkerThatRunsOutOfMemoryLeavesItsEntryToTheWalk) {
#ifdef ZRVARN_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizers need an unlimited address space";
#endif
  const fs::path path = fs::path(ZRVARN_METHOD_ARCHIVES_DIR) / "lzma_2x127MiB.zip";
  if (!fs::exists(path)) GTEST_SKIP() << "no archive was written (" << path << ")";
  constexpr unsigned long long kOneDictionary = 200ull << 20;
  TempDir dir;
  const std::string archive = zrvarn::test::PathString(path);
  const ExtractionOutcome one = ExtractWithin(kOneDictionary, "1", archive, dir / "t1/");
  EXPECT_EQ(one.result, 0);
  EXPECT_EQ(one.printed, "");
  EXPECT_EQ(one.files.size(), 2u);
  for (const char* threads : {"2", "4"}) {
    const ExtractionOutcome many = ExtractWithin(kOneDictionary, threads, archive, dir / ("t" + std::string(threads) + "/"));
    EXPECT_EQ(many.result, one.result) << threads << " threads";
    EXPECT_EQ(many.printed, one.printed) << threads << " threads";
    EXPECT_TRUE(many.files == one.files) << threads << " threads";
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Extraction, DecoderBudget,
                         testing::Values(Row{"lzma_16x127MiB.zip", 16, {"15"}},
                                         Row{"lzma_32x64MiB.zip", 32, {"24", "32"}}),
                         [](const testing::TestParamInfo<Row>& info) {
                           std::string name = info.param.archive;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
