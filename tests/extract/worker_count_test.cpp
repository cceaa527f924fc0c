// worker_count_test.cpp -- the workers an archive's work pays for, from its central records.
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/archive_file.h"
#include "src/common/archive_reader.h"
#include "src/extract/archive/directory_layout.h"
#include "src/extract/pipeline/worker_count.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

using zrvarn::test::BuildZip;
using zrvarn::test::RawArchive;
using zrvarn::test::RawEntry;

// count entries named "fN" of size bytes each; their data are not stored
// (the workers' count reads only the records' sizes).
std::vector<RawEntry> Files(size_t count, size_t size, const std::string& prefix = "f") {
  std::vector<RawEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    RawEntry entry(prefix + std::to_string(i), std::string(size, 'a'), 8);
    entry.stored = "x";
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct WorkCase {
  const char* label;
  std::vector<RawEntry> entries;
  unsigned threads;
  const char* workPerWorker;  // ZR_VARN_WORK_PER_WORKER, null for unset
  unsigned workers;
};

std::ostream& operator<<(std::ostream& os, const WorkCase& c) { return os << c.label; }

std::vector<WorkCase> Cases() {
  std::vector<RawEntry> folders;
  for (int i = 0; i < 500; ++i) folders.emplace_back("d" + std::to_string(i) + "/", "");
  std::vector<RawEntry> mixed = Files(40, 1000);
  mixed.insert(mixed.end(), folders.begin(), folders.end());
  return {
      // 46 small classes, as a small jar: quicker on the calling thread.
      {"small_jar", Files(46, 2000), 15, nullptr, 0},
      // Directories make no work for a worker.
      {"directories_only", folders, 15, nullptr, 0},
      {"directories_are_not_files", mixed, 15, nullptr, 0},
      // Many files: each is a file to make, whatever its size.
      {"many_small_files", Files(2000, 10), 8, nullptr, 8},
      // One large entry: its bytes pay for every thread.
      {"one_large_entry", Files(1, 8u << 20), 4, nullptr, 4},
      // Enough for a few workers, not for every thread.
      {"some_work", Files(100, 4000), 32, nullptr, 2},
      {"one_thread", Files(2000, 10), 1, nullptr, 0},
      // The tests' own setting: workers for any archive.
      {"any_work_pays", Files(2, 10), 4, "0", 4},
      {"set_share", Files(46, 2000), 4, "100", 4},
      {"not_a_number", Files(46, 2000), 15, "x", 0},
  };
}

class WorkersForArchive : public testing::TestWithParam<WorkCase> {};

TEST_P(WorkersForArchive, JudgesTheWorkOfTheRecords) {
  const WorkCase& c = GetParam();
  const RawArchive archive = BuildZip(c.entries);
  zrvarn::test::TempDir dir;
  zrvarn::test::WriteFile(dir.path() / "in.zip", archive.bytes);
  zrvarn::central_directory::Layout layout;
  layout.firstRecord = archive.centralRecords.front();
  layout.count = c.entries.size();
#ifdef _WIN32
  _putenv_s("ZR_VARN_WORK_PER_WORKER", c.workPerWorker != nullptr ? c.workPerWorker : "");
#else
  if (c.workPerWorker != nullptr) {
    setenv("ZR_VARN_WORK_PER_WORKER", c.workPerWorker, 1);
  } else {
    unsetenv("ZR_VARN_WORK_PER_WORKER");
  }
#endif
  zrvarn::ArchiveReader reader(zrvarn::ArchiveFileDefinition(), dir / "in.zip", 64 * 1024);
  EXPECT_EQ(zrvarn::WorkersForArchive(reader, layout, c.threads), c.workers);
}

INSTANTIATE_TEST_SUITE_P(Archives, WorkersForArchive, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<WorkCase>& info) { return std::string(info.param.label); });

}  // namespace
