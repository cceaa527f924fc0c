// one_caller_tool_test.cpp -- the DLL with a tool library written for one caller at a time.
//
// This program lives in a folder of its own beside a copy of ZR_Varn.1.0.1.dll
// and the double of ZR_Tool.1.0.0.dll in one_caller_tool.cpp, which the loader
// takes from this folder before any other. The double converts every path into
// one static buffer, as a host's tool library may, and records any call made
// while another is inside: the library's lock must keep its threads to one
// call at a time, so that 8 threads give what 1 thread gives.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using zrvarn::test::PathString;
using zrvarn::test::TempDir;
namespace fs = zrvarn::test::fs;

template <typename Function>
Function As(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(address));
}

using Work = int(__cdecl*)(const char*, const char*);
using Counts = void(__cdecl*)(long*, long*);

fs::path ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

// The library from this program's folder, bound to the double beside it.
class Library {
 public:
  Library() : module_(LoadLibraryW((ProgramFolder() / L"ZR_Varn.1.0.1.dll").wstring().c_str())) {
    if (module_ == nullptr) return;
    pack = As<Work>(GetProcAddress(module_, "ZR_CreateZipFromDir"));
    unzip = As<Work>(GetProcAddress(module_, "ZR_UnzipFileFromDir"));
    const HMODULE tool = GetModuleHandleW(L"ZR_Tool.1.0.0.dll");
    if (tool != nullptr) counts = As<Counts>(GetProcAddress(tool, "OneCallerToolCounts"));
  }
  ~Library() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool Loaded() const { return pack != nullptr && unzip != nullptr && counts != nullptr; }
  long Calls() const {
    long calls = 0;
    counts(&calls, nullptr);
    return calls;
  }
  long Concurrent() const {
    long concurrent = 0;
    counts(nullptr, &concurrent);
    return concurrent;
  }

  Work pack = nullptr;
  Work unzip = nullptr;
  Counts counts = nullptr;

 private:
  HMODULE module_;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// Small files, filesPerFolder in each of folders, each file's bytes its own;
// returns the names and bytes, sorted.
Files MakeTree(const fs::path& root, int folders, int filesPerFolder) {
  Files files;
  for (int folder = 0; folder < folders; ++folder) {
    char folderName[16];
    std::snprintf(folderName, sizeof folderName, "d%02d", folder);
    fs::create_directories(root / folderName);
    for (int file = 0; file < filesPerFolder; ++file) {
      char name[32];
      std::snprintf(name, sizeof name, "%s/f%03d.txt", folderName, file);
      const int index = folder * filesPerFolder + file;
      files.emplace_back(name, std::string(name) + "\n" + zrvarn::test::TextBytes(static_cast<size_t>(index % 97), index));
      zrvarn::test::WriteFile(root / name, files.back().second);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What a tree of that shape holds, sorted: every folder's files by name and
// bytes, and anything else as its name with a mark. (A two-level listing is
// many times faster under Wine than a general walk, and 5,000 files are read
// more than once here.)
Files ReadFolders(const fs::path& root) {
  Files files;
  for (const auto& folder : fs::directory_iterator(root)) {
    const std::string folderName = folder.path().filename().u8string();
    if (!folder.is_directory()) {
      files.emplace_back(folderName, "(not a folder)");
      continue;
    }
    for (const auto& file : fs::directory_iterator(folder.path())) {
      files.emplace_back(folderName + "/" + file.path().filename().u8string(),
                         file.is_regular_file() ? zrvarn::test::ReadFile(file.path()) : "(not a file)");
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Outcome {
  int result = 0;
  std::string lines;
};

// The count of lines and the first of them, for a failure's message.
std::string Summary(const std::string& lines) {
  size_t count = 0;
  for (const char c : lines) count += c == '\n' ? 1 : 0;
  return std::to_string(count) + " lines, the first: " + lines.substr(0, lines.find('\n'));
}

// Removes the trees of a test that passed; a failed one keeps them for a look
// (TempDir). Cheaper under Wine than TempDir's own pass, which makes every
// entry writable first.
void RemoveWhenPassed(const std::vector<fs::path>& trees) {
  if (testing::Test::HasFailure()) return;
  for (const fs::path& tree : trees) fs::remove_all(tree);
}

Outcome CallAt(Work work, const std::string& from, const std::string& to, const char* threads) {
  zrvarn::test::SetThreads(threads);
  Outcome outcome;
  outcome.lines = zrvarn::test::CaptureStdout([&] { outcome.result = work(from.c_str(), to.c_str()); });
  zrvarn::test::SetThreads(nullptr);
  return outcome;
}

TEST(OneCallerTool, PackingAndExtractingAtEightThreadsGiveWhatOneGivesOneCallAtATime) {
  Library library;
  ASSERT_TRUE(library.Loaded()) << "ZR_Varn.1.0.1.dll with the one-caller ZR_Tool.1.0.0.dll beside it, error "
                                << GetLastError();
  TempDir dir;
  const fs::path tree = dir.path() / "tree";
  constexpr int kFiles = 5000;
  const Files expected = MakeTree(tree, 50, kFiles / 50);

  const long callsBefore = library.Calls();
  const char* const counts[] = {"8", "1"};
  std::vector<Outcome> packed;
  for (const char* threads : counts) {
    packed.push_back(CallAt(library.pack, PathString(tree), dir / (std::string("t") + threads + ".zip"), threads));
    EXPECT_EQ(packed.back().result, 0) << threads << " threads";
  }
  EXPECT_TRUE(packed[0].lines == packed[1].lines) << Summary(packed[0].lines) << "\n" << Summary(packed[1].lines);
  EXPECT_TRUE(packed[1].lines.empty()) << Summary(packed[1].lines);
  EXPECT_TRUE(zrvarn::test::ReadFile(dir / "t8.zip") == zrvarn::test::ReadFile(dir / "t1.zip")) << "the archives differ";

  for (const char* threads : counts) {
    const fs::path out = dir.path() / (std::string("out") + threads);
    const Outcome extracted = CallAt(library.unzip, dir / "t1.zip", PathString(out) + "\\", threads);
    EXPECT_EQ(extracted.result, 0) << threads << " threads";
    EXPECT_TRUE(extracted.lines.empty()) << threads << " threads: " << Summary(extracted.lines);
    // Every file whole and with its own bytes, nothing more.
    EXPECT_TRUE(ReadFolders(out) == expected) << threads << " threads";
  }

  // At least one open per file for each extraction: the double was the one called.
  EXPECT_GT(library.Calls() - callsBefore, 2L * kFiles);
  EXPECT_EQ(library.Concurrent(), 0L) << "calls began while another was inside the tool library";
  RemoveWhenPassed({tree, dir.path() / "out8", dir.path() / "out1"});
}

// The lock is one for the whole library: two extractions that hosts' threads
// run at once, each with its workers, still call the tool one at a time.
TEST(OneCallerTool, TwoExtractionsAtOnceCallOneAtATime) {
  Library library;
  ASSERT_TRUE(library.Loaded()) << "error " << GetLastError();
  TempDir dir;
  const fs::path tree = dir.path() / "tree";
  const Files expected = MakeTree(tree, 10, 100);
  ASSERT_EQ(CallAt(library.pack, PathString(tree), dir / "t.zip", "1").result, 0);

  const long callsBefore = library.Calls();
  const std::string archive = dir / "t.zip";
  int results[2] = {-2, -2};
  zrvarn::test::SetThreads("4");
  const std::string lines = zrvarn::test::CaptureStdout([&] {
    std::vector<std::thread> hosts;
    for (int host = 0; host < 2; ++host) {
      hosts.emplace_back([&, host] {
        const std::string out = dir / ("out" + std::to_string(host)) + "\\";
        results[host] = library.unzip(archive.c_str(), out.c_str());
      });
    }
    for (std::thread& host : hosts) host.join();
  });
  zrvarn::test::SetThreads(nullptr);

  EXPECT_TRUE(lines.empty()) << Summary(lines);
  for (int host = 0; host < 2; ++host) {
    EXPECT_EQ(results[host], 0) << "extraction " << host;
    EXPECT_TRUE(ReadFolders(dir.path() / ("out" + std::to_string(host))) == expected)
        << "extraction " << host;
  }
  EXPECT_GT(library.Calls() - callsBefore, 2L * 1000);
  EXPECT_EQ(library.Concurrent(), 0L) << "calls began while another was inside the tool library";
  RemoveWhenPassed({tree, dir.path() / "out0", dir.path() / "out1"});
}

}  // namespace
