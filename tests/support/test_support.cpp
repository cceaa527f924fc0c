// test_support.cpp -- see test_support.h.
#include "test_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>

#include "src/text/utf.h"

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#define ZRVARN_GETPID _getpid
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#define ZRVARN_GETPID getpid
#endif

namespace zrvarn::test {

namespace {
// Gives tests their directories, files, links, commands and environment settings, with one set of
// functions for Windows (Wine included) and one for POSIX. TempDir owns a directory from
// construction to the end of the object, and the tree and file helpers work on paths below it.
// UnwritableFile changes a file's permissions, and if need be its immutable attribute, and must go
// before the TempDir around it, or the file cannot be removed. The starting values of two
// environment variables are copied before main, so that SetThreads can fall back on one of them.
std::atomic<unsigned> tempCounter{0};

std::string SafeTestName() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  for (char& c : name) {
    // The '/' of a parameterized test's name would otherwise split the directory name:
    // "Sizes/Pack.Works/0" becomes "Sizes_Pack.Works_0".
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
  }
  return name.substr(0, 80);
}

// Removes a whole test directory, errors ignored. On Windows through the
// extended-length form (\\?\C:\...), which reaches entries whose paths exceed 260
// units where the classic form (and so std::filesystem) cannot: tests at that
// limit would otherwise leave their trees behind for a later process of the
// same id.
#if defined(_WIN32)
void RemoveExtended(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A reparse point is removed as an entry and never entered, so what a link leads to stays
  // untouched.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // DeleteFileW refuses a file with the read-only attribute, so that is cleared first.
    // RemoveDirectoryW then takes the links to directories, which DeleteFileW does not remove.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") RemoveExtended(path + L"\\" + name);
    } while (FindNextFileW(search, &found));
    // Closed before the directory is removed, since an open search handle would hold on to it.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}
#endif

void RemoveTree(const fs::path& path) {
  std::error_code ec;
#if defined(_WIN32)
  const fs::path absolute = fs::absolute(path, ec);
  if (!ec) {
    RemoveExtended(L"\\\\?\\" + fs::path(absolute).make_preferred().wstring());
    return;
  }
#endif
  fs::remove_all(path, ec);
}
}  // namespace

TempDir::TempDir() {
  // The process id separates programs running at once, the counter separates several directories
  // within one test.
  path_ = fs::temp_directory_path() / ("zrvarn-" + std::to_string(ZRVARN_GETPID()) + "-" +
                                       std::to_string(tempCounter++) + "-" + SafeTestName());
  // Process ids are reused, so a directory kept by an earlier failed run may have this very name.
  RemoveTree(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Asks about the whole current test, so a failure before this object was made keeps the
  // directory too.
  if (testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept test directory %s\n", PathString(path_).c_str());
    return;
  }
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Not through a link: one may lead to a device, such as /dev/full.
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  RemoveTree(path_);
}

std::string TempDir::operator/(const std::string& relative) const { return PathString(path_ / U8Path(relative)); }

std::string TempDir::prefix() const { return PathString(path_) + "/"; }

fs::path U8Path(const std::string& utf8) {
  return fs::u8path(utf8);
}

std::string PathString(const fs::path& path) { return path.u8string(); }

std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  // ADD_FAILURE marks the test as failed but does not stop it; the caller still gets a string
  // back.
  if (!zrvarn::text::Utf8ToUtf16(utf8, out)) ADD_FAILURE() << "not UTF-8: " << utf8;
  return out;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE returns from this function only, so the calling test goes on after a failed write.
  // A file that could not be opened is caught here as well.
  ASSERT_TRUE(out.good()) << "cannot write " << PathString(path);
}

std::string ReadFile(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string RandomBytes(size_t size, uint32_t seed) {
  // The standard fixes the output sequence of mt19937 for a seed, so the bytes agree across
  // platforms; a distribution from <random> would not promise that.
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

std::string TextBytes(size_t size, uint32_t seed) {
  static const char* const words[] = {"the", "river", "ran", "under", "a", "quiet", "bridge", "and", "we",
                                      "walked", "along", "its", "stone", "banks", "until", "evening", "light"};
  std::mt19937 gen(seed);
  std::string out;
  // The last round starts at size - 1 at most and adds up to nine characters ("evening" and
  // ".\n"), so the text never outgrows this reserve.
  out.reserve(size + 16);
  while (out.size() < size) {
    out += words[gen() % (sizeof(words) / sizeof(words[0]))];
    out += (gen() % 12 == 0) ? ".\n" : " ";
  }
  // Cuts to the exact size, in the middle of a word if need be.
  out.resize(size);
  return out;
}

std::vector<std::pair<std::string, std::string>> ReadTree(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  // Throws when root does not exist, where ListTree returns an empty list. Links to directories
  // are not followed.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.emplace_back(fs::relative(entry.path(), root).generic_u8string(), ReadFile(entry.path()));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> ListTree(const fs::path& root) {
  std::vector<std::string> names;
  if (!fs::exists(root)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_u8string();
    if (entry.is_directory()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> TemporaryFiles(const fs::path& root) {
  std::vector<std::string> found;
  for (const std::string& name : ListTree(root)) {
    // Starting at size - 2 skips a directory's trailing '/': "a/b/" gives "b/". Without a
    // separator the search yields npos, and npos + 1 wraps to 0, which keeps the whole name. A
    // directory's last part still ends in '/', so the ".tmp" test below passes over it.
    const std::string last = name.substr(name.find_last_of('/', name.size() - 2) + 1);
    if (last.rfind(".zrvarn-", 0) == 0 && last.size() >= 4 && last.compare(last.size() - 4, 4, ".tmp") == 0) {
      found.push_back(name);
    }
  }
  return found;
}

fs::path TestBinDir() {
  const char* dir = std::getenv("ZRVARN_TEST_BIN");
  return dir ? U8Path(dir) : fs::current_path();
}

fs::path SourceDir() {
  const char* dir = std::getenv("ZRVARN_SOURCE_DIR");
  return dir ? U8Path(dir) : fs::current_path();
}

#if defined(_WIN32)
namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Wine names the Unix path of a Windows one through its kernel32's
// wine_get_unix_file_name (absent on Windows itself); false without it.
bool UnixPathUnderWine(const std::wstring& path, std::string& out) {
  using UnixFileName = char*(__cdecl*)(const wchar_t*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto unixFileName =
      kernel ? reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))
             : nullptr;
  if (unixFileName == nullptr) return false;
  char* name = unixFileName(path.c_str());  // from Wine's heap
  if (name == nullptr) return false;
  out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return true;
}

// Wine runs Unix programs as it runs its own. The exit code of a Unix
// process is not passed on: what the program was to do tells, and the caller
// looks for it.
bool RunUnixProgram(const std::string& commandLine) {
  std::u16string command;
  if (!zrvarn::text::Utf8ToUtf16(commandLine, command)) return false;
  // wchar_t is 16 bits wide on Windows, so the UTF-16 units carry over one for one.
  std::wstring line(command.begin(), command.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence a buffer of our own. True means only
  // that the program was started.
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return false;
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool MakeLinkThroughUnix(const std::wstring& link, const std::string& target) {
  std::string unixLink;
  std::string unixTarget = target;
  if (!UnixPathUnderWine(link, unixLink)) return false;
  // A relative target goes to ln as it is, so that the link stays relative; an absolute one must
  // first be turned into its Unix form.
  if (U8Path(target).is_absolute() && !UnixPathUnderWine(U8Path(target).make_preferred().wstring(), unixTarget)) {
    return false;
  }
  if (!RunUnixProgram("/bin/ln -s \"" + unixTarget + "\" \"" + unixLink + "\"")) return false;
  // Looks again up to 50 times, 100 ms apart, so for about five seconds.
  for (int wait = 0; wait < 50 && !Exists(link); ++wait) Sleep(100);
  return Exists(link);
}

}  // namespace

bool MakeDirectoryLink(const fs::path& link, const std::string& target) {
  std::error_code ec;
  const std::wstring full = fs::absolute(link, ec).make_preferred().wstring();
  if (ec) return false;
  std::wstring windowsTarget = U8Path(target).make_preferred().wstring();
  // The call's own success is not enough: the link must also be found afterwards, or the Unix way
  // is tried.
  if (CreateSymbolicLinkW(full.c_str(), windowsTarget.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      Exists(full)) {
    return true;
  }
  return MakeLinkThroughUnix(full, target);
}

std::string UnixPath(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  std::string unixPath;
  if (ec || !UnixPathUnderWine(absolute.wstring(), unixPath)) return std::string();
  return unixPath;
}

// Without tools or a shell here, HaveTool sends tests to their skip, and RunCommand leaves output
// unchanged.
bool HaveTool(const std::string&) { return false; }
int RunCommand(const std::string&, std::string*) { return -1; }
#else
std::string UnixPath(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? std::string() : PathString(absolute);
}

bool MakeDirectoryLink(const fs::path& link, const std::string& target) {
  std::error_code ec;
  // The target need not exist: a dangling link counts as made.
  fs::create_directory_symlink(U8Path(target), link, ec);
  return !ec;
}

bool HaveTool(const std::string& name) {
  // command is built into the shell and searches PATH without running the tool.
  return std::system(("command -v " + ShellQuote(name) + " >/dev/null 2>&1").c_str()) == 0;
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  // Reads to the end before pclose waits, so a program that prints more than the pipe holds is not
  // blocked.
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output) *output = text;
  // A program ended by a signal gives -1, as does a pipe that could not be opened; output is
  // filled only in the first case.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string WithDest(std::string text, const std::string& dest) {
  // The search resumes after the inserted text, so a dest that itself contains "<dest>" does not
  // make the loop endless.
  for (size_t at = text.find("<dest>"); at != std::string::npos; at = text.find("<dest>", at + dest.size())) {
    text.replace(at, 6, dest);
  }
  return text;
}

namespace {
// Read before any test sets the variable.
const std::optional<std::string> kStartingThreads = [] {
  const char* value = std::getenv("ZR_VARN_THREADS");
  // An empty value counts as unset. The text is copied because a later setenv may invalidate what
  // getenv returned.
  return value != nullptr && *value != '\0' ? std::optional<std::string>(value) : std::nullopt;
}();
}  // namespace

const char* StartingThreads() { return kStartingThreads ? kStartingThreads->c_str() : nullptr; }

namespace {
// Read before any test sets the variable.
const std::optional<std::string> kStartingWorkPerWorker = [] {
  const char* value = std::getenv("ZR_VARN_WORK_PER_WORKER");
  return value != nullptr && *value != '\0' ? std::optional<std::string>(value) : std::nullopt;
}();
}  // namespace

void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  // _putenv_s removes the variable when given an empty string, so on Windows null and "" have the
  // same effect.
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

void SetThreads(const char* value) {
  // Null unsets the thread count even if the program was started with one; a caller that wants
  // that one back passes StartingThreads().
  SetVariable("ZR_VARN_THREADS", value);
  // A test that sets a thread count wants that many workers, whatever its archive's size.
  SetVariable("ZR_VARN_WORK_PER_WORKER",
              value != nullptr ? "0" : kStartingWorkPerWorker ? kStartingWorkPerWorker->c_str() : nullptr);
}

namespace {

constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

bool OpensForWriting(const fs::path& path) {
  // in together with out neither creates nor truncates the file, so asking leaves its content
  // alone.
  return std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).is_open();
}

// Sets or clears the immutable attribute, for root, whom permissions do not
// stop; false where the file system or the caller cannot. Under Wine through
// the Unix chattr, since the read-only attribute is the mode's write bits
// there, which root passes by.
bool SetImmutable(const fs::path& path, bool on) {
#if defined(_WIN32)
  const std::string unixPath = UnixPath(path);
  if (unixPath.empty() || !RunUnixProgram(std::string("/usr/bin/chattr ") + (on ? "+i" : "-i") + " \"" + unixPath + "\"")) {
    return false;
  }
  // Once the (not awaited) chattr has run, the file opens for writing or no longer does.
  for (int wait = 0; wait < 50; ++wait) {
    // With on set this waits for opening to fail, with on cleared for it to succeed.
    if (OpensForWriting(path) != on) return true;
    Sleep(100);
  }
  return false;
#else
  if (geteuid() != 0) return false;
  // Reading access is enough for the two ioctls, which matters as the file's write permission is
  // already gone. O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // FS_IOC_SETFLAGS replaces the whole set, so the other flags are read first and handed back
    // unchanged.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
#endif
}

}  // namespace

std::unique_ptr<UnwritableFile> UnwritableFile::Make(const fs::path& path, std::string* why) {
  std::error_code ec;
  const fs::perms before = fs::status(path, ec).permissions();
  if (!ec) fs::permissions(path, kWrite, fs::perm_options::remove, ec);  // on Windows the read-only attribute
  if (ec) {
    *why = "cannot take the write permission of " + PathString(path) + ": " + ec.message();
    return nullptr;
  }
  // Created before the attribute is tried, so that from here on each return undoes the changes
  // through the destructor. The constructor is private, which rules out make_unique.
  std::unique_ptr<UnwritableFile> file(new UnwritableFile(path, before));
  // Tried only where the missing permission did not stop the caller, so an ordinary user's file
  // never gets the attribute.
  if (OpensForWriting(path)) file->immutable_ = SetImmutable(path, true);
  if (OpensForWriting(path)) {
    *why = "a file without write permission can still be written here (root, and no immutable attribute)";
    return nullptr;  // the destructor gives the permission back
  }
  return file;
}

UnwritableFile::~UnwritableFile() {
  // The attribute goes first, since the permissions of an immutable file cannot be changed.
  if (immutable_) SetImmutable(path_, false);
  std::error_code ignored;
  fs::permissions(path_, before_, fs::perm_options::replace, ignored);
}

}  // namespace zrvarn::test
