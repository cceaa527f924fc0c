// scarce_resources_test.cpp -- little address space or few descriptors left give one thread's outcome at any count.
//
// Workers cost what one thread does not: a stack, a malloc arena of their
// own (64 MiB of reserved address space each on 64-bit glibc, which outlive
// the thread), a stream of the archive, an output file. Where the process
// has little of either left, the call must start only the workers that fit
// beside what one thread needs, and whatever a worker fails to get, the
// outcome must be the one of one thread: the same result, lines, tree and
// bytes. Natively each extraction runs in a child process (fork) whose
// address space or descriptor count is bounded a little above what it
// holds; the heap's settings are left as a host leaves them (no
// M_ARENA_MAX). In the 32-bit DLL the test reserves all the free address
// space but the room, in one piece, before the call (the descriptor cases
// are native only). The address-space cases are left out under the
// sanitizers, whose shadow memory needs an unlimited address space.
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "address_space.h"
#include "extraction_outcome.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

namespace fs = zrvarn::test::fs;
using zrvarn::test::ExtractionOutcome;
using zrvarn::test::TempDir;

// The thread counts compared with one thread's.
constexpr const char* kCounts[] = {"2", "4", "16", "32"};

enum class Limit { kAddressSpace, kDescriptors };

#if !defined(_WIN32)
// The RLIMIT_NOFILE that lets the process open room descriptors more than
// it holds: new ones take the lowest free numbers, below the limit.
unsigned long long DescriptorLimit(unsigned long long room) {
  unsigned long long limit = 0;
  for (unsigned long long free = 0; free < room; ++limit) {
    if (fcntl(static_cast<int>(limit), F_GETFD) == -1) ++free;
  }
  return limit;
}

// Extracts archive into dest with ZR_VARN_THREADS at threads, in a child
// whose address space may grow by room bytes (kAddressSpace) or which may
// open room descriptors more (kDescriptors).
ExtractionOutcome ExtractLimited(Limit limit, unsigned long long room, const char* threads, const std::string& archive,
                                 const std::string& dest) {
  ExtractionOutcome outcome;
  int status = -1;
  zrvarn::test::SetThreads(threads);
  outcome.printed = zrvarn::test::CaptureStdout([&] {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      const unsigned long long bounded =
          limit == Limit::kAddressSpace ? zrvarn::test::AddressSpaceInUse() + room : DescriptorLimit(room);
      const rlimit bound{bounded, limit == Limit::kAddressSpace ? RLIM_INFINITY : bounded};
      if (setrlimit(limit == Limit::kAddressSpace ? RLIMIT_AS : RLIMIT_NOFILE, &bound) != 0) _exit(99);
      const int code = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str());
      std::fflush(stdout);
      _exit(code == 0 ? 0 : code == -1 ? 1 : 2);
    }
    waitpid(child, &status, 0);
  });
  EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_NE(WEXITSTATUS(status), 99) << "the limit could not be set";
  outcome.result = !WIFEXITED(status) ? 99 : WEXITSTATUS(status) == 0 ? 0 : WEXITSTATUS(status) == 1 ? -1 : 98;
#else
// Every free region of the address space reserved, but for one of room
// bytes: what a host that holds most of its 2 GiB leaves the library.
class AddressSpaceHeld {
 public:
  explicit AddressSpaceHeld(size_t room) {
    held_.reserve(1 << 16);
    void* const kept = VirtualAlloc(nullptr, room, MEM_RESERVE, PAGE_NOACCESS);
    // The largest pieces first, then smaller ones into what is left, down
    // to the allocation granularity.
    for (size_t size = size_t{1} << 30; size >= (size_t{64} << 10); size /= 2) {
      while (held_.size() < held_.capacity()) {
        void* const block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (block == nullptr) break;
        held_.push_back(block);
      }
    }
    if (kept != nullptr) VirtualFree(kept, 0, MEM_RELEASE);
  }
  ~AddressSpaceHeld() {
    for (void* block : held_) VirtualFree(block, 0, MEM_RELEASE);
  }
  AddressSpaceHeld(const AddressSpaceHeld&) = delete;
  AddressSpaceHeld& operator=(const AddressSpaceHeld&) = delete;

 private:
  std::vector<void*> held_;
};

// Extracts archive into dest with ZR_VARN_THREADS at threads, with room
// bytes of address space left free.
ExtractionOutcome ExtractLimited(Limit, unsigned long long room, const char* threads, const std::string& archive,
                                 const std::string& dest) {
  ExtractionOutcome outcome;
  zrvarn::test::SetThreads(threads);
  // Under Wine a thread's first exit loads a library of Wine's own into the
  // same address space (libgcc_s, for pthread_exit): a host that ran a
  // thread before has it already. The joiner is woken before the thread's
  // own end has run on the Unix side, so on few cores the reservation below
  // would win the race without the pause; once per process.
  static const bool warmed = [] {
    std::thread([] {}).join();
    Sleep(500);
    return true;
  }();
  (void)warmed;
  outcome.printed = zrvarn::test::CaptureStdout([&] {
    const AddressSpaceHeld held(static_cast<size_t>(room));
    outcome.result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str());
    std::fflush(stdout);
  });
#endif
  zrvarn::test::SetThreads(nullptr);
  for (size_t at = outcome.printed.find(dest); at != std::string::npos; at = outcome.printed.find(dest, at)) {
    outcome.printed.replace(at, dest.size(), "<dest>");
  }
  if (!fs::exists(zrvarn::test::U8Path(dest))) return outcome;  // nothing at all was written
  outcome.tree = zrvarn::test::ListTree(zrvarn::test::U8Path(dest));
  outcome.files = zrvarn::test::ReadTree(zrvarn::test::U8Path(dest));
  return outcome;
}

struct Case {
  const char* label;
  Limit limit;
  unsigned long long room;
  // The archive's path, written below dir when it is made here; empty when
  // it is missing (the case is skipped).
  std::string (*archive)(const fs::path& dir);
  size_t files;  // what one thread extracts
  // What one thread prints ("<archive>" for the archive's path, "<dest>"
  // for the destination's), when anything; and returns.
  std::string (*printed)() = nullptr;
  int result = 0;
  // The destination holds the archive's tree already, from an unbounded
  // extraction: every file is replaced.
  bool replaces = false;
};

std::ostream& operator<<(std::ostream& out, const Case& row) { return out << row.label; }

std::string MethodArchive(const char* name) {
  const fs::path path = fs::path(ZRVARN_METHOD_ARCHIVES_DIR) / name;
  return fs::exists(path) ? zrvarn::test::PathString(path) : std::string();
}

// Small deflated files in 20 directories, and a few larger ones: 5,000, or
// under Wine, where each costs several times as much, 2,000.
#if defined(_WIN32)
constexpr int kManyFiles = 2000;
#else
constexpr int kManyFiles = 5000;
#endif

std::string ManySmallFiles(const fs::path& dir) {
  std::vector<zrvarn::test::RawEntry> entries;
  for (int d = 0; d < 20; ++d) {
    for (zrvarn::test::RawEntry& entry : zrvarn::test::ManyEntries("d" + std::to_string(d) + "/f", kManyFiles / 20, d + 1)) {
      entries.push_back(std::move(entry));
    }
  }
  const fs::path path = dir / "many.zip";
  zrvarn::test::WriteFile(path, zrvarn::test::BuildZip(entries).bytes);
  return zrvarn::test::PathString(path);
}

class ScarceResources : public testing::TestWithParam<Case> {};

TEST_P(ScarceResources, EveryThreadCountGivesTheOutcomeOfOne) {
  const Case& row = GetParam();
#ifdef ZRVARN_UNDER_SANITIZER
  if (row.limit == Limit::kAddressSpace) GTEST_SKIP() << "the sanitizers need an unlimited address space";
  // UndefinedBehaviorSanitizer probes memory through a pipe of its own, and
  // reports a type check it cannot make: the native stage runs these.
  if (row.limit == Limit::kDescriptors) GTEST_SKIP() << "the sanitizers' runtimes need descriptors of their own";
#endif
#if defined(_WIN32)
  if (row.limit == Limit::kDescriptors) GTEST_SKIP() << "descriptors are bounded natively only";
#endif
  TempDir dir;
  const std::string archive = row.archive(dir.path());
  if (archive.empty()) GTEST_SKIP() << "no archive was written";
  const auto prepare = [&](const std::string& dest) {
    if (!row.replaces) return;
    zrvarn::test::SetThreads("1");
    zrvarn::test::CaptureStdout([&] { ZR_UnzipFileFromDir(archive.c_str(), dest.c_str()); });
    zrvarn::test::SetThreads(nullptr);
  };
  prepare(dir / "t1/");
  const ExtractionOutcome one = ExtractLimited(row.limit, row.room, "1", archive, dir / "t1/");
  std::string printed = row.printed ? row.printed() : std::string();
  if (const size_t at = printed.find("<archive>"); at != std::string::npos) printed.replace(at, 9, archive);
  EXPECT_EQ(one.result, row.result);
  EXPECT_EQ(one.printed, printed);
  EXPECT_EQ(one.files.size(), row.files);
  for (const char* threads : kCounts) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const std::string dest = dir / ("t" + std::string(threads) + "/");
    prepare(dest);
    const ExtractionOutcome many = ExtractLimited(row.limit, row.room, threads, archive, dest);
    EXPECT_EQ(many.result, one.result);
    EXPECT_EQ(many.printed, one.printed);
    EXPECT_EQ(many.tree, one.tree);
    EXPECT_TRUE(many.files == one.files) << "the files' bytes differ";
    if (fs::exists(zrvarn::test::U8Path(dest))) {
      EXPECT_EQ(zrvarn::test::TemporaryFiles(zrvarn::test::U8Path(dest)), std::vector<std::string>{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, ScarceResources,
    testing::Values(
        // Room for one 127 MiB dictionary and a little more: what every
        // worker's stack and arena would take is the room of a second one.
        Case{"address_space_16_lzma_127MiB", Limit::kAddressSpace, 250ull << 20,
             [](const fs::path&) { return MethodArchive("lzma_16x127MiB.zip"); }, 16},
        Case{"address_space_32_lzma_64MiB", Limit::kAddressSpace, 160ull << 20,
             [](const fs::path&) { return MethodArchive("lzma_32x64MiB.zip"); }, 32},
        // Room for a few workers besides one thread's needs: their
        // decoders wait for memory or leave their entries to the walk.
        // (A 32-bit process may hold no free piece of 600 MiB.)
        Case{"address_space_16_lzma_127MiB_few_workers", Limit::kAddressSpace,
             (sizeof(void*) < 8 ? 400ull : 600ull) << 20,
             [](const fs::path&) { return MethodArchive("lzma_16x127MiB.zip"); }, 16},
        // 7-Zip's strongest PPMd setting: a 256 MiB model, the largest
        // decoder. With room for it and a few workers the entry is decoded
        // at every count; with less room than the model it fails for memory
        // at every count, which stops the call before the file after it.
        Case{"address_space_ppmd_256MiB_model", Limit::kAddressSpace, (sizeof(void*) < 8 ? 400ull : 600ull) << 20,
             [](const fs::path&) { return MethodArchive("ppmd_mx9_256MiB.zip"); }, 2},
        Case{"address_space_ppmd_256MiB_model_without_room", Limit::kAddressSpace, 200ull << 20,
             [](const fs::path&) { return MethodArchive("ppmd_mx9_256MiB.zip"); }, 0,
             [] { return std::string("Error allocating memory\n"); }, -1},
        // Less room than one large dictionary: small entries need little;
        // then room for a few workers besides what one thread needs, the
        // largest decoder included (a 32-bit process may hold no free piece
        // of 528 MiB).
        Case{"address_space_5000_deflated", Limit::kAddressSpace, 64ull << 20, ManySmallFiles, kManyFiles},
        Case{"address_space_5000_deflated_few_workers", Limit::kAddressSpace,
             (sizeof(void*) < 8 ? 400ull : 528ull) << 20, ManySmallFiles, kManyFiles},
        // 30 descriptors more: one thread needs a handful; the streams and
        // outputs of 32 workers, and the replaced files held for them to
        // release, would take them all.
        Case{"descriptors_5000_deflated", Limit::kDescriptors, 30, ManySmallFiles, kManyFiles},
        Case{"descriptors_5000_deflated_replaced", Limit::kDescriptors, 30, ManySmallFiles, kManyFiles, nullptr, 0, true},
        Case{"descriptors_16_lzma_127MiB", Limit::kDescriptors, 12,
             [](const fs::path&) { return MethodArchive("lzma_16x127MiB.zip"); }, 16},
        // Room for the archive and one stream of the call's own, not two:
        // no entry can be read, which is said at once, whatever the count.
        Case{"descriptors_for_one_reader", Limit::kDescriptors, 2,
             [](const fs::path&) { return MethodArchive("lzma_32x64MiB.zip"); }, 0,
             [] { return std::string("error opening zipfile <archive>\n"); }, -1},
        // Room for the archive and the call's streams, none for an output:
        // each file fails to open, and the walk goes on, as one thread's does.
        Case{"descriptors_for_no_output", Limit::kDescriptors, 3,
             [](const fs::path&) { return MethodArchive("lzma_32x64MiB.zip"); }, 0,
             [] {
               std::string lines;
               for (int i = 0; i < 32; ++i) lines += "error opening <dest>many/" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt\n";
               return lines;
             },
             -1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
