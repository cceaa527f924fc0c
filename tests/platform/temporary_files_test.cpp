// temporary_files_test.cpp -- the record of live temporary files: what it holds, and removing them all at once.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/platform/file_beside.h"
#include "src/platform/platform.h"
#include "src/platform/temporary_files.h"
#include "test_support.h"

namespace {

namespace fs = zrvarn::test::fs;
namespace platform = zrvarn::platform;
namespace temporary_files = zrvarn::temporary_files;
using zrvarn::test::TempDir;

// Creates the file at path as the library does, and closes it again.
FILE* MakeAt(const std::string& path) {
  FILE* file = platform::CreateNewFile(path, "");
  if (file != nullptr) std::fclose(file);
  return file;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(zrvarn::test::PathString(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The library's own primitives record and forget: a file made beside a
// target is live until it is moved over the target or removed.
TEST(TemporaryFiles, AFileBesideATargetIsLiveUntilMovedOrRemoved) {
  TempDir dir;
  temporary_files::Registry& registry = temporary_files::Current();
  const size_t before = temporary_files::LiveCount(registry);
  const std::string target = dir / "target.txt";
  zrvarn::test::WriteFile(zrvarn::test::U8Path(target), "old");
  std::string moved, removed;
  FILE* a = zrvarn::CreateFileBeside(target, moved);
  FILE* b = zrvarn::CreateFileBeside(target, removed);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::fclose(a);
  std::fclose(b);
  EXPECT_EQ(temporary_files::LiveCount(registry), before + 2);
  ASSERT_TRUE(platform::ReplaceFileWith(target, moved));
  EXPECT_EQ(temporary_files::LiveCount(registry), before + 1);
  ASSERT_TRUE(platform::RemoveFile(removed));
  EXPECT_EQ(temporary_files::LiveCount(registry), before);
  // A move that fails leaves the file recorded: it is still there.
  std::string kept;
  FILE* c = zrvarn::CreateFileBeside(target, kept);
  ASSERT_NE(c, nullptr);
  std::fclose(c);
  EXPECT_FALSE(platform::ReplaceFileWith(dir / "missing/target.txt", kept));
  EXPECT_EQ(temporary_files::LiveCount(registry), before + 1);
  EXPECT_TRUE(platform::RemoveFile(kept));
  EXPECT_EQ(temporary_files::LiveCount(registry), before);
}

// RemoveAll runs while other threads may still write: a file made beside a
// target can be removed while it is open (on Windows it goes when its handle closes).
TEST(TemporaryFiles, AnOpenFileBesideATargetCanBeRemoved) {
  TempDir dir;
  const std::string target = dir / "target.txt";
  std::string created;
  FILE* open = zrvarn::CreateFileBeside(target, created);
  ASSERT_NE(open, nullptr);
  EXPECT_GE(std::fputs("partial data", open), 0);
  platform::RemoveFileAtOnce(created.c_str());
  std::fclose(open);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
  platform::RemoveFile(created);  // only to leave the record
}

TEST(TemporaryFiles, AFailedCreationIsNotRecordedAndKeepsItsError) {
  TempDir dir;
  temporary_files::Registry registry;
  const std::string path = dir / "taken.tmp";
  ASSERT_NE(MakeAt(path), nullptr);
  errno = 0;
  EXPECT_EQ(temporary_files::Create(registry, path, [&] { return platform::CreateNewFile(path, ""); }), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(temporary_files::LiveCount(registry), 0u);
  // Forgetting a path that is not recorded changes nothing.
  ASSERT_NE(temporary_files::Create(registry, dir / "a.tmp", [&] { return MakeAt(dir / "a.tmp"); }), nullptr);
  temporary_files::Forget(registry, dir / "b.tmp");
  EXPECT_EQ(temporary_files::LiveCount(registry), 1u);
  temporary_files::Forget(registry, dir / "a.tmp");
  EXPECT_EQ(temporary_files::LiveCount(registry), 0u);
}

// More files than one block holds, some forgotten again; RemoveAll removes
// exactly the live ones, and nothing is created afterwards.
TEST(TemporaryFiles, RemoveAllRemovesTheLiveFilesAndEndsCreation) {
  TempDir dir;
  temporary_files::Registry registry;
  constexpr int kFiles = 3 * static_cast<int>(temporary_files::kSlotsPerBlock) + 5;
  std::vector<std::string> kept;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir / ("f" + std::to_string(i) + ".tmp");
    ASSERT_NE(temporary_files::Create(registry, path, [&] { return MakeAt(path); }), nullptr) << i;
    if (i % 3 == 0) {
      temporary_files::Forget(registry, path);  // moved away or removed, as far as the record knows
    } else {
      kept.push_back(path);
    }
  }
  EXPECT_EQ(temporary_files::LiveCount(registry), kept.size());
  temporary_files::RemoveAll(registry);
  EXPECT_EQ(temporary_files::LiveCount(registry), 0u);
  std::vector<std::string> expected;
  for (int i = 0; i < kFiles; i += 3) expected.push_back("f" + std::to_string(i) + ".tmp");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.path()), expected);
  bool called = false;
  errno = 0;
  EXPECT_EQ(temporary_files::Create(registry, dir / "late.tmp", [&] { called = true; return MakeAt(dir / "late.tmp"); }),
            nullptr);
  EXPECT_EQ(errno, EINTR);
  EXPECT_FALSE(called);
  // Forgetting a file that RemoveAll took leaves it alone.
  temporary_files::Forget(registry, kept.front());
}

// Threads create and forget files while RemoveAll runs: every file that was
// created is removed, either by its thread or by RemoveAll, and each thread
// is refused once RemoveAll has begun.
TEST(TemporaryFiles, ThreadsCreatingWhileRemoveAllRunsLeaveNothing) {
  TempDir dir;
  temporary_files::Registry registry;
  constexpr int kThreads = 8;
  std::atomic<int> created{0};
  std::atomic<int> stopped{0};
  std::vector<int> refused(kThreads, 0);  // read once the threads are joined
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100000; ++i) {
        const std::string path = dir / ("t" + std::to_string(t) + "-" + std::to_string(i) + ".tmp");
        if (temporary_files::Create(registry, path, [&] { return MakeAt(path); }) == nullptr) {
          refused[t] = 1;
          stopped.fetch_add(1);
          return;
        }
        created.fetch_add(1);
        // Every other file is done with at once, as a finished entry is.
        if (i % 2 == 0) {
          std::remove(path.c_str());
          temporary_files::Forget(registry, path);
        }
      }
    });
  }
  while (created.load() < 40 * kThreads && stopped.load() == 0) std::this_thread::yield();
  temporary_files::RemoveAll(registry);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(refused, std::vector<int>(kThreads, 1));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(temporary_files::LiveCount(registry), 0u);
}

}  // namespace
