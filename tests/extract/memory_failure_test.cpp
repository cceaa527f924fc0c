// memory_failure_test.cpp -- a decoder whose allocation fails fails its entry, and the host goes on.
//
// An LZMA entry whose dictionary of 120 MiB is within the bound is extracted
// in a child process whose address space is limited to a little more than it
// already uses, as a 32-bit host's may be: the entry prints the allocation
// line, nothing is written for it, and the existing file keeps its bytes.
// POSIX only (fork, setrlimit); left out under the sanitizers, whose shadow
// memory needs an unlimited address space.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "address_space.h"
#include "test_support.h"

namespace {

namespace fs = zrvarn::test::fs;

const fs::path kArchive = fs::path(ZRVARN_METHOD_ARCHIVES_DIR) / "lzma_python_large_dictionary.zip";

TEST(MemoryFailure, DecoderThatCannotAllocateFailsTheEntryWithTheAllocationLine) {
#ifdef ZRVARN_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizers need an unlimited address space";
#endif
  if (!fs::exists(kArchive)) GTEST_SKIP() << "no LZMA archive was written (" << kArchive << ")";
  zrvarn::test::TempDir dir;
  zrvarn::test::WriteFile(dir.path() / "dest/book/chapter1.txt", "the caller's own bytes");
  const std::string archive = kArchive.string();
  const std::string dest = dir / "dest/";
  int status = -1;
  const std::string printed = zrvarn::test::CaptureStdout([&] {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      // 40 MiB more than now: the library's buffers fit, the dictionary does not.
      const rlimit limit{zrvarn::test::AddressSpaceInUse() + (40ull << 20), RLIM_INFINITY};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
      const int result = ZR_UnzipFileFromDir(archive.c_str(), dest.c_str());
      std::fflush(stdout);
      _exit(result == -1 ? 0 : 4);
    }
    waitpid(child, &status, 0);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the extraction did not return -1";
  EXPECT_EQ(printed, "Error allocating memory\n");
  EXPECT_EQ(zrvarn::test::ReadFile(dir.path() / "dest/book/chapter1.txt"), "the caller's own bytes");
  EXPECT_EQ(zrvarn::test::ListTree(dir.path() / "dest"), (std::vector<std::string>{"book/", "book/chapter1.txt"}));
}

}  // namespace
