// test_support.h -- fresh directories, small file helpers and stdout capture for the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zrvarn::test {

namespace fs = std::filesystem;

// A fresh, empty directory per test below the system's temporary directory,
// removed when the test passes and kept (its path printed) when it fails.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // path / relative, as a UTF-8 string.
  std::string operator/(const std::string& relative) const;
  // The directory as a UTF-8 string with a trailing separator.
  std::string prefix() const;

 private:
  fs::path path_;
};

// A path from UTF-8 text, and back.
fs::path U8Path(const std::string& utf8);
std::string PathString(const fs::path& path);
// UTF-8 text as the UTF-16 units the platform layer takes; a test failure when it is not UTF-8.
std::u16string Wide(const std::string& utf8);

void WriteFile(const fs::path& path, const std::string& bytes);  // makes parent directories
std::string ReadFile(const fs::path& path);
std::vector<uint8_t> ReadBytes(const fs::path& path);

// size bytes that look random, the same for the same seed.
std::string RandomBytes(size_t size, uint32_t seed);
// size bytes of prose-like text, the same for the same seed.
std::string TextBytes(size_t size, uint32_t seed);

// Every regular file below root, as relative UTF-8 path ("/" separators) -> content, sorted by path.
std::vector<std::pair<std::string, std::string>> ReadTree(const fs::path& root);
// Every entry below root, relative, directories with a trailing "/", sorted.
std::vector<std::string> ListTree(const fs::path& root);
// The entries of ListTree(root) whose last part is one of the library's
// temporary files (".zrvarn-XXXXXXXX.tmp"): none should outlive a call.
std::vector<std::string> TemporaryFiles(const fs::path& root);

// A file that no one can open for writing while the object lives, root
// included: its write permission is taken away (on Windows: the read-only
// attribute) and, where that does not stop the caller (root natively, and
// under Wine, where the attribute is the mode's write bits), the immutable
// attribute set (chattr +i). Writable again when the object goes, so that
// the tree can be removed.
class UnwritableFile {
 public:
  // Null, with the reason in why, when opening the file for writing still
  // succeeds here (root where the file system keeps no immutable attribute).
  static std::unique_ptr<UnwritableFile> Make(const fs::path& path, std::string* why);
  ~UnwritableFile();
  UnwritableFile(const UnwritableFile&) = delete;
  UnwritableFile& operator=(const UnwritableFile&) = delete;

 private:
  UnwritableFile(fs::path path, fs::perms before) : path_(std::move(path)), before_(before) {}
  fs::path path_;
  fs::perms before_;
  bool immutable_ = false;
};

// Runs fn with the process's standard output captured; returns what was printed,
// with "\r\n" turned into "\n" (the Windows runtime writes text mode).
template <typename Fn>
std::string CaptureStdout(Fn&& fn) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  std::string cleaned;
  cleaned.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    cleaned.push_back(out[i]);
  }
  return cleaned;
}

// The absolute path that the kernel is handed for path: the path itself on
// POSIX, the Unix path that Wine maps it to under Wine; "" on Windows itself.
std::string UnixPath(const fs::path& path);

// Makes a symbolic link to a directory at link, leading to target (a path
// relative to the link's directory, '/' separated, or absolute); false when
// links cannot be made here, for tests to skip. On Windows through
// CreateSymbolicLinkW, and under Wine, which follows the Unix links it meets
// but makes none of its own, through the Unix ln.
bool MakeDirectoryLink(const fs::path& link, const std::string& target);

// The folder of the test binaries (ZRVARN_TEST_BIN) and the source tree (ZRVARN_SOURCE_DIR).
fs::path TestBinDir();
fs::path SourceDir();

// True when an external tool can be run (searched on PATH); for tests that
// need a peer reader or writer, which GTEST_SKIP() when it is missing.
bool HaveTool(const std::string& name);
// Runs a shell command line; returns its exit status and, in output, what it printed (stdout and stderr).
int RunCommand(const std::string& command, std::string* output = nullptr);
// Quotes text for a POSIX shell.
std::string ShellQuote(const std::string& text);

// Replaces every "<dest>" in text with dest: expected lines that name the
// destination prefix.
std::string WithDest(std::string text, const std::string& dest);

// Sets the environment variable name to value; unsets it for null.
void SetVariable(const char* name, const char* value);
// Sets ZR_VARN_THREADS, the thread count of packing and extraction, to
// value, and with it ZR_VARN_WORK_PER_WORKER to 0, so that even a small
// archive is extracted by that many workers; unsets the one and gives the
// other back its starting value for null.
void SetThreads(const char* value);

// The ZR_VARN_THREADS the test program was started with: the count of a
// "threadsN:" registration of its tests (tests/CMakeLists.txt), null in
// the first one.
const char* StartingThreads();

}  // namespace zrvarn::test
