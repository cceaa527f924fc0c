// extract_archive_fuzz.cpp -- fuzz target: the input bytes are an archive, extracted through the export.
//
// Layout, made once per process below a fresh temporary folder:
//   base/input.zip            the archive, rewritten for every input
//   base/outer/inner/         the working directory (relative escapes land here)
//   base/outer/inner/dest/    the destination, removed after every input
// After each extraction everything below base except dest must be exactly as
// it was: a file that appears there came from an entry that escaped the
// destination (up to three levels up; deeper escapes are covered lexically by
// the name-rule target). Nothing below dest may be a symbolic link either: the
// library makes none.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "ZR_Varn.h"

namespace fs = std::filesystem;

namespace {

struct Sandbox {
  fs::path base;
  fs::path archive;
  fs::path dest;
  std::string destPrefix;
  std::set<std::string> expected;  // everything below base outside dest, relative
};

Sandbox* sandbox = nullptr;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "extract_archive_fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::set<std::string> ListOutsideDest(const Sandbox& box) {
  std::set<std::string> found;
  std::error_code error;
  fs::recursive_directory_iterator it(box.base, fs::directory_options::none, error);
  if (error) Fail("cannot list " + box.base.string() + ": " + error.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) Fail("cannot list below " + box.base.string() + ": " + error.message());
    if (it->path() == box.dest) {
      it.disable_recursion_pending();
      continue;
    }
    found.insert(it->path().lexically_relative(box.base).string());
  }
  return found;
}

void CheckDestHoldsNoLinks(const Sandbox& box) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(box.dest, error))) return;
  for (fs::recursive_directory_iterator it(box.dest, error), end; !error && it != end; it.increment(error)) {
    if (it->is_symlink()) Fail("a symbolic link was made: " + it->path().string());
  }
}

void RemoveAll(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) Fail("cannot remove " + path.string() + ": " + error.message());
}

void RemoveSandbox() {
  if (sandbox == nullptr) return;
  std::error_code ignored;
  fs::remove_all(sandbox->base, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "zrvarn-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp failed");
  sandbox = new Sandbox;
  sandbox->base = pattern;
  sandbox->archive = sandbox->base / "input.zip";
  fs::path inner = sandbox->base / "outer" / "inner";
  fs::create_directories(inner);
  sandbox->dest = inner / "dest";
  sandbox->destPrefix = sandbox->dest.string() + "/";
  if (chdir(inner.c_str()) != 0) Fail("chdir failed");
  // The library's lines would drown libFuzzer's own; they are checked by the tests.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) Fail("cannot silence stdout");
  std::ofstream(sandbox->archive, std::ios::binary).flush();
  sandbox->expected = ListOutsideDest(*sandbox);
  std::atexit(RemoveSandbox);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sandbox == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  const Sandbox& box = *sandbox;
  {
    std::ofstream out(box.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Fail("cannot write the archive");
  }
  // Odd-sized inputs find their destination missing, so that making it is exercised too.
  if (size % 2 == 0) fs::create_directory(box.dest);

  int result = ZR_UnzipFileFromDir(box.archive.c_str(), box.destPrefix.c_str());
  std::fflush(stdout);
  if (result != 0 && result != -1) Fail("result " + std::to_string(result));

  CheckDestHoldsNoLinks(box);
  std::set<std::string> now = ListOutsideDest(box);
  if (now != box.expected) {
    std::string extra;
    for (const auto& path : now) {
      if (box.expected.count(path) == 0) extra += " " + path;
    }
    Fail("something was made outside the destination:" + extra);
  }
  RemoveAll(box.dest);
  return 0;
}
