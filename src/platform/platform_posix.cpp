// platform_posix.cpp -- the platform layer on POSIX systems.
//
// UTF-16 paths are turned back into the native byte paths without loss (see
// text/utf.h), UTF-8 stands in for the ANSI code page, and directories are
// listed in the order NTFS and Wine list them: by the names' UTF-16 code units
// after simple upper-casing, ties broken by the exact units, with "." and ".."
// first. readdir's own order depends on the file system and its history, so
// the same tree would otherwise pack differently on different disks.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform.h"
#include "temporary_files.h"
#include "src/text/utf.h"

namespace zrvarn::platform {

const bool kWindowsPathRules = false;

namespace {

std::string NativePath(const char16_t* path) {
  return text::Utf16ToBytesEscaped(path == nullptr ? std::u16string_view() : std::u16string_view(path));
}

// Simple upper-casing of one UTF-16 code unit by the Unicode tables of the
// C.UTF-8 locale, whatever locale the host has chosen; surrogates stay.
char16_t UpperUnit(char16_t unit) {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 0x20) : unit;
  if (unicode == static_cast<locale_t>(nullptr) || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
  const wint_t upper = towupper_l(unit, unicode);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

struct Listed {
  DirEntry entry;
  std::u16string key;  // upper-cased name
};

bool ListsBefore(const Listed& a, const Listed& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.entry.name < b.entry.name;
}

class PosixDirEnumeration final : public DirEnumeration {
 public:
  explicit PosixDirEnumeration(std::vector<Listed> entries) : entries_(std::move(entries)) {}

  bool Next(DirEntry& entry) override {
    if (next_ == entries_.size()) return false;
    entry = std::move(entries_[next_++].entry);
    return true;
  }

 private:
  std::vector<Listed> entries_;
  size_t next_ = 0;
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Directory and device bits from the listing where it tells the type, from
// stat (which follows symbolic links, as opening does) where it does not.
uint32_t AttributesOf(DIR* dir, const dirent& found) {
  switch (found.d_type) {
    case DT_DIR: return kAttributeDirectory;
    case DT_REG: return kAttributeArchive;
    case DT_UNKNOWN:
    case DT_LNK: {
      struct stat info;
      if (fstatat(dirfd(dir), found.d_name, &info, 0) != 0) return kAttributeArchive;
      if (S_ISDIR(info.st_mode)) return kAttributeDirectory;
      return S_ISREG(info.st_mode) ? kAttributeArchive : kAttributeArchive | kAttributeDevice;
    }
    default: return kAttributeArchive | kAttributeDevice;
  }
}

}  // namespace

char* DuplicateString(const char* text) { return text == nullptr ? nullptr : strdup(text); }

FILE* OpenFile(const char16_t* path, const char16_t* mode) {
  if (path == nullptr || mode == nullptr || *path == 0) return nullptr;
  const std::string native = NativePath(path);
  const std::u16string_view modeText(mode);
  if (modeText.empty() || modeText[0] != u'r' || modeText.find(u'+') != std::u16string_view::npos) {
    return std::fopen(native.c_str(), NativePath(mode).c_str());
  }
  // Opened without waiting (a FIFO's open waits for a writer, a terminal's
  // for its carrier), and kept only when it turns out a regular file.
  const int descriptor = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return nullptr;
  struct stat info {};
  const int flags = fcntl(descriptor, F_GETFL);
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || flags == -1 ||
      fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : S_ISREG(info.st_mode) ? errno : ENXIO;
    close(descriptor);
    errno = error;
    return nullptr;
  }
  FILE* stream = fdopen(descriptor, "rb");
  if (stream == nullptr) {
    close(descriptor);
    return nullptr;
  }
  // Sources are read in blocks of 100 KiB, which stdio passes straight to
  // read() anyway; without a stream buffer it also skips the fstat and the
  // 4 KiB allocation it makes for one on the first read of every file.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

std::string WideToUtf8(const char16_t* text) {
  if (text == nullptr) return std::string();
  return text::Utf16ToUtf8(text);
}

std::string EntryNameBytes(const char16_t* path) {
  if (path == nullptr) return std::string();
  return text::Utf16ToBytesEscaped(path);
}

namespace {

struct ConverterCloser {
  void operator()(iconv_t converter) const { iconv_close(converter); }
};

}  // namespace

std::string LegacyNameToUtf8(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(bytes.size() * 2);
  // glibc's converter (a gconv module of libc6): one per call, so that calls
  // from several threads share nothing.
  const iconv_t opened = iconv_open("UTF-8", "CP437");
  if (opened == reinterpret_cast<iconv_t>(-1)) {
    // No converter installed: only the ASCII half can be read.
    for (const char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(c);
      } else {
        out += kReplacement;
      }
    }
    return out;
  }
  const std::unique_ptr<std::remove_pointer_t<iconv_t>, ConverterCloser> converter(opened);
  char* in = const_cast<char*>(bytes.data());  // iconv's interface; the input is not written
  size_t inLeft = bytes.size();
  char block[256];
  while (inLeft > 0) {
    char* next = block;
    size_t blockLeft = sizeof block;
    const size_t converted = iconv(converter.get(), &in, &inLeft, &next, &blockLeft);
    out.append(block, static_cast<size_t>(next - block));
    if (converted == static_cast<size_t>(-1) && errno != E2BIG) {
      // A byte the code page does not define (EILSEQ) or an unfinished
      // sequence at the end (EINVAL): one U+FFFD for it, and on after it.
      out += kReplacement;
      ++in;
      --inLeft;
    }
  }
  return out;
}

StreamInfo InfoOfStream(FILE* stream) {
  StreamInfo result;
  struct stat info;
  if (stream != nullptr && fstat(fileno(stream), &info) == 0) {
    result.id = FileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), true};
    if (S_ISREG(info.st_mode)) result.size = static_cast<int64_t>(info.st_size);
  }
  return result;
}

FileId IdOfPath(const char16_t* path) {
  struct stat info;
  if (path == nullptr || *path == 0 || stat(NativePath(path).c_str(), &info) != 0) return FileId{};
  return FileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), true};
}

std::unique_ptr<DirEnumeration> DirEnumeration::Open(const char16_t* path) {
  if (path == nullptr || *path == 0) return nullptr;
  std::unique_ptr<DIR, DirCloser> dir(opendir(NativePath(path).c_str()));
  if (!dir) return nullptr;

  std::vector<Listed> entries;
  while (const dirent* found = readdir(dir.get())) {
    Listed listed;
    listed.entry.name = text::BytesToUtf16Escaped(found->d_name);
    listed.entry.attributes = AttributesOf(dir.get(), *found);
    listed.key = listed.entry.name;
    std::transform(listed.key.begin(), listed.key.end(), listed.key.begin(), UpperUnit);
    entries.push_back(std::move(listed));
  }
  // "." and ".." come first, as the Windows runtime lists them.
  const auto dots = std::stable_partition(entries.begin(), entries.end(), [](const Listed& l) {
    return l.entry.name == u"." || l.entry.name == u"..";
  });
  std::sort(entries.begin(), dots, ListsBefore);
  std::sort(dots, entries.end(), ListsBefore);
  return std::make_unique<PosixDirEnumeration>(std::move(entries));
}

bool IsMissingOrEmptyDirectory(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return false;
  while (const dirent* found = readdir(dir.get())) {
    if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) return false;
  }
  return true;
}

std::string ExistingWritableFile(const std::string& path) {
  // A path that is not UTF-8 is one the tool library opens nothing by, as on Windows.
  std::u16string ignored;
  struct stat info;
  if (path.empty() || !text::Utf8ToUtf16(path, ignored) || lstat(path.c_str(), &info) != 0) return std::string();
  std::string file = path;
  if (S_ISLNK(info.st_mode)) {
    // Writing goes through the link, so the file it leads to is the one replaced.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved || stat(resolved.get(), &info) != 0) return std::string();
    file = resolved.get();
  }
  // A FIFO or a socket is replaced as a file is: opening a FIFO for writing
  // would wait for a reader, and a socket cannot be opened at all. Devices
  // are written as they are.
  const bool replaceable = S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
  if (!replaceable || access(file.c_str(), W_OK) != 0) return std::string();
  return file;
}

std::string ExistingOutput(const std::string& path) {
  struct stat info;
  if (!path.empty() && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return path;
  const std::string file = ExistingWritableFile(path);
  return file == path ? file : std::string();
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsAbsent(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool PathIsTaken(const std::string& path) {
  struct stat info;
  return !path.empty() && lstat(path.c_str(), &info) == 0;
}

bool SetModificationTime(const std::string& path, int64_t unixSeconds) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return !path.empty() && utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::optional<int64_t> ModificationTime(const std::string& path) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<int64_t>(info.st_mtime);
}

bool SetPermissionBits(const std::string& path, uint32_t mode) {
  return !path.empty() && chmod(path.c_str(), static_cast<mode_t>(mode & 0777)) == 0;
}

FILE* CreateNewFile(const std::string& path, const std::string& permissionsOf) {
  struct stat info;
  // Only the permission bits: the new file belongs to whoever extracts, so a
  // setuid, setgid or sticky bit of the old owner's file would be granted to
  // that user (root's extraction would make a setuid-root program).
  const bool keep = stat(permissionsOf.c_str(), &info) == 0;
  const mode_t mode = keep ? (info.st_mode & 0777) : 0666;
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep ? 0600 : 0666);
  if (descriptor < 0) return nullptr;
  // The replaced file's permissions, which the umask would otherwise narrow;
  // with nothing to copy the file gets what fopen's "wb" gives, 0666 under the umask.
  if (keep) static_cast<void>(fchmod(descriptor, mode));
  FILE* stream = fdopen(descriptor, "wb");
  if (stream == nullptr) {
    close(descriptor);
    unlink(path.c_str());
  }
  return stream;
}

bool ReplaceFileWith(const std::string& target, const std::string& source) {
  if (rename(source.c_str(), target.c_str()) != 0) return false;
  temporary_files::Forget(temporary_files::Current(), source);
  return true;
}

bool RemoveFile(const std::string& path) {
  const bool removed = unlink(path.c_str()) == 0;
  temporary_files::Forget(temporary_files::Current(), path);
  return removed;
}

bool RemoveEmptyDirectory(const std::string& path) { return rmdir(path.c_str()) == 0; }

void StartWriteback(FILE* stream) {
#if defined(__linux__)
  if (std::fflush(stream) == 0) static_cast<void>(sync_file_range(fileno(stream), 0, 0, SYNC_FILE_RANGE_WRITE));
#else
  static_cast<void>(stream);
#endif
}

FileHold FileHold::Of(const std::string& path) {
  FileHold hold;
  // Without blocking: a FIFO is held as a file is, never waited on.
  hold.descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  return hold;
}

FileHold::~FileHold() {
  if (descriptor_ >= 0) close(descriptor_);
}

FileHold::FileHold(FileHold&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

FileHold& FileHold::operator=(FileHold&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

void RemoveFileAtOnce(const char* path) { static_cast<void>(unlink(path)); }

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8, "SignalsHeldOff keeps a sigset_t");

SignalsHeldOff::SignalsHeldOff() {
  sigset_t all;
  sigfillset(&all);
  held_ = pthread_sigmask(SIG_BLOCK, &all, reinterpret_cast<sigset_t*>(saved_)) == 0;
}

SignalsHeldOff::~SignalsHeldOff() {
  if (held_) pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

unsigned UsableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

void AdviseHugePages(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;  // x86-64's and arm64's usual size
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (start + size) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

void* MapPages(size_t size) {
  void* const block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void UnmapPages(void* block, size_t size) {
  if (block != nullptr) munmap(block, size);
}

uint64_t AddressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  // The first field of statm: the pages mapped, as the limit counts them.
  FILE* const statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return UINT64_MAX;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  if (!read) return UINT64_MAX;
  const uint64_t mapped = static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t bound = static_cast<uint64_t>(limit.rlim_cur);
  return bound > mapped ? bound - mapped : 0;
}

uint64_t ThreadAddressSpace() {
  // std::thread takes the default attributes: the stack is RLIMIT_STACK's
  // soft limit (glibc's default when that is unlimited), and a guard page.
  size_t stack = size_t{8} << 20;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) == 0 && size > 0) stack = size;
    pthread_attr_destroy(&attributes);
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > stack) {
    stack = static_cast<size_t>(limit.rlim_cur);
  }
  // glibc's arena of a thread: HEAP_MAX_SIZE, twice the largest mmap
  // threshold (64 MiB on 64-bit, 1 MiB on 32-bit).
  const uint64_t arena = sizeof(void*) >= 8 ? uint64_t{64} << 20 : uint64_t{1} << 20;
  return static_cast<uint64_t>(stack) + static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + arena;
}

unsigned SpareDescriptors(unsigned wanted) {
  std::vector<int> copies;
  try {
    copies.reserve(wanted);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Any descriptor of the process will do; the standard ones may be closed.
  int source = -1;
  for (int fd = 0; fd < 3 && source < 0; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) source = fd;
  }
  int opened = -1;
  if (source < 0) {
    opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (opened < 0) return 0;
    source = opened;
  }
  while (copies.size() < wanted) {
    const int copy = fcntl(source, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) break;
    copies.push_back(copy);
  }
  const unsigned spare = static_cast<unsigned>(copies.size()) + (opened >= 0 && copies.size() < wanted ? 1 : 0);
  for (const int copy : copies) close(copy);
  if (opened >= 0) close(opened);
  return std::min(spare, wanted);
}

}  // namespace zrvarn::platform
