// platform_win32.cpp -- the platform layer on Windows: thin wrappers over msvcrt and Win32.
//
// UTF-16 paths go to the runtime's wide functions in their extended-length
// form (extended_length_path.h), so that no path fails for passing 260 units
// (char16_t and wchar_t share their representation here). Directories are
// listed by the runtime's _wfindfirst/_wfindnext, so the order and the
// attribute bits are the file system's own; a POSIX build imitates that order.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "deletable_file.h"
#include "extended_length_path.h"
#include "platform.h"
#include "temporary_files.h"
#include "src/text/utf.h"

namespace zrvarn::platform {

const bool kWindowsPathRules = true;

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 paths are passed to the wide API unchanged");

const wchar_t* AsWide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// A UTF-16 path as the system's calls take it at any length; empty when it
// names nothing.
std::wstring SystemPath(const char16_t* path) {
  return path == nullptr || *path == 0 ? std::wstring() : ExtendedLengthPath(AsWide(path));
}

// Owner of a Win32 handle from CreateFileW.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (valid()) CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

// One search over a directory: started by the first Next, continued by the
// later ones, and closed at the first step that fails (which also ends the
// listing: an error is not told apart from the end).
class Win32DirEnumeration final : public DirEnumeration {
 public:
  explicit Win32DirEnumeration(std::wstring pattern) : pattern_(std::move(pattern)) {}
  ~Win32DirEnumeration() override { CloseSearch(); }

  bool Next(DirEntry& entry) override {
    if (finished_) return false;
    _wfinddata64_t found;
    if (search_ == -1) {
      search_ = _wfindfirst64(pattern_.c_str(), &found);
      if (search_ == -1) {
        finished_ = true;
        return false;
      }
    } else if (_wfindnext64(search_, &found) != 0) {
      CloseSearch();
      finished_ = true;
      return false;
    }
    entry.name.assign(reinterpret_cast<const char16_t*>(found.name));
    entry.attributes = found.attrib;
    return true;
  }

 private:
  void CloseSearch() {
    if (search_ != -1) _findclose(search_);
    search_ = -1;
  }

  std::wstring pattern_;
  intptr_t search_ = -1;
  bool finished_ = false;
};

// A UTF-8 path as the system's calls take it at any length: UTF-16, size
// first, then the conversion, then the extended-length form; false for text
// that is not well-formed UTF-8 (ZRfopen cannot open such a path either).
bool Utf8ToWide(const std::string& text, std::wstring& wide) {
  if (text.empty()) return false;
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  if (size <= 0) return false;
  std::wstring converted(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &converted[0],
                          size) != size) {
    return false;
  }
  wide = ExtendedLengthPath(converted);
  return !wide.empty();
}

bool IsSeparator(wchar_t unit) { return unit == L'/' || unit == L'\\'; }

}  // namespace

char* DuplicateString(const char* text) { return text == nullptr ? nullptr : _strdup(text); }

FILE* OpenFile(const char16_t* path, const char16_t* mode) {
  if (mode == nullptr) return nullptr;
  const std::wstring full = SystemPath(path);
  if (full.empty()) return nullptr;
  FILE* stream = _wfopen(full.c_str(), AsWide(mode));
  const std::u16string_view modeText(mode);
  if (stream == nullptr || modeText.empty() || modeText[0] != u'r' || modeText.find(u'+') != std::u16string_view::npos) {
    return stream;
  }
  // Read only from a file on a disk: a pipe or a character device (what a
  // Unix FIFO or device is under Wine) may wait for a writer.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK) return stream;
  std::fclose(stream);
  errno = ENXIO;
  return nullptr;
}

std::string WideToUtf8(const char16_t* text) {
  if (text == nullptr || *text == 0) return std::string();
  // Size first (terminator included), then the conversion itself; a failure
  // of either gives the empty string, which no entry name is.
  const int size = WideCharToMultiByte(CP_UTF8, 0, AsWide(text), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, AsWide(text), -1, &out[0], size, nullptr, nullptr) != size) {
    return std::string();
  }
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

std::string EntryNameBytes(const char16_t* path) { return WideToUtf8(path); }

namespace {

// bytes in codePage as UTF-16; false when a byte or sequence is not defined
// there (or the conversion fails otherwise).
bool DecodeStrictly(UINT codePage, std::string_view bytes, std::u16string& out) {
  out.clear();
  if (bytes.empty()) return true;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (units <= 0) return false;
  out.resize(static_cast<size_t>(units));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length,
                             reinterpret_cast<wchar_t*>(&out[0]), units) == units;
}

}  // namespace

std::string LegacyNameToUtf8(std::string_view bytes) {
  const UINT codePage = GetOEMCP();
  std::u16string wide;
  if (!DecodeStrictly(codePage, bytes, wide)) {
    // Character by character (one byte, or a lead byte and the next one in a
    // double-byte code page), so that only what cannot be decoded is lost:
    // U+FFFD for its first byte, and on with the byte after it.
    wide.clear();
    std::u16string character;
    for (size_t at = 0; at < bytes.size();) {
      const bool lead = at + 1 < bytes.size() && IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[at]));
      if (DecodeStrictly(codePage, bytes.substr(at, lead ? 2 : 1), character)) {
        wide += character;
        at += lead ? 2 : 1;
      } else {
        wide.push_back(u'\uFFFD');
        ++at;
      }
    }
  }
  return text::Utf16ToUtf8(wide);
}

StreamInfo InfoOfStream(FILE* stream) {
  StreamInfo result;
  if (stream == nullptr) return result;
  const int descriptor = _fileno(stream);
  if (descriptor < 0) return result;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return result;
  result.id = IdOf(info);
  if (GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    result.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  }
  return result;
}

FileId IdOfPath(const char16_t* path) {
  const std::wstring full = SystemPath(path);
  if (full.empty()) return FileId{};
  // No access asked for, and every sharing mode allowed, so that a file that
  // is open elsewhere (even for writing) can still be identified;
  // FILE_FLAG_BACKUP_SEMANTICS lets directories be opened too.
  UniqueHandle handle(CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return FileId{};
  return IdOf(info);
}

std::unique_ptr<DirEnumeration> DirEnumeration::Open(const char16_t* path) {
  std::wstring pattern = SystemPath(path);
  if (pattern.empty()) return nullptr;
  const DWORD attributes = GetFileAttributesW(pattern.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return nullptr;
  if (!IsSeparator(pattern.back())) pattern.push_back(L'\\');
  pattern.push_back(L'*');
  return std::make_unique<Win32DirEnumeration>(std::move(pattern));
}

bool IsMissingOrEmptyDirectory(const std::string& path) {
  std::wstring wide;
  if (!Utf8ToWide(path, wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  Win32DirEnumeration listing(wide + (IsSeparator(wide.back()) ? L"*" : L"\\*"));
  DirEntry entry;
  while (listing.Next(entry)) {
    if (entry.name != u"." && entry.name != u"..") return false;
  }
  return true;
}

std::string ExistingWritableFile(const std::string& path) {
  std::wstring wide;
  if (!Utf8ToWide(path, wide)) return std::string();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // A reparse point (a link) is written through as before: the file behind it
  // is not looked for.
  constexpr DWORD kNotReplaced =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotReplaced) != 0) return std::string();
  return path;
}

std::string ExistingOutput(const std::string& path) {
  std::wstring wide;
  if (!Utf8ToWide(path, wide)) return std::string();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // A link to a file is replaced itself: the move replaces the link, not
  // what it leads to.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return path;
  }
  return ExistingWritableFile(path);
}

bool IsRegularFile(const std::string& path) {
  std::wstring wide;
  if (!Utf8ToWide(path, wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool IsAbsent(const std::string& path) {
  std::wstring wide;
  if (!Utf8ToWide(path, wide)) return false;
  // A link is reported by its own attributes, not followed.
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool PathIsTaken(const std::string& path) {
  std::wstring wide;
  return Utf8ToWide(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SetModificationTime(const std::string& path, int64_t unixSeconds) {
  std::wstring full;
  if (!Utf8ToWide(path, full)) return false;
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened too.
  UniqueHandle handle(CreateFileW(full.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return false;
  // 100-nanosecond ticks since 1601-01-01.
  const uint64_t ticks = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return SetFileTime(handle.get(), nullptr, &time, &time) != 0;
}

std::optional<int64_t> ModificationTime(const std::string& path) {
  std::wstring wide;
  if (!Utf8ToWide(path, wide)) return std::nullopt;
  // Opened, so that a link is followed to what it names.
  UniqueHandle handle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILETIME time;
  if (!handle.valid() || GetFileTime(handle.get(), nullptr, nullptr, &time) == 0) return std::nullopt;
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // 100-nanosecond ticks since 1601-01-01, rounded down to the second.
  return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

bool SetPermissionBits(const std::string&, uint32_t) { return true; }

FILE* CreateNewFile(const std::string& path, const std::string&) {
  std::wstring wide;
  if (!Utf8ToWide(path, wide)) return nullptr;
  // Shared for deleting too, so that a console handler can remove the file
  // while a thread still writes it (RemoveFileAtOnce).
  return OpenDeletableFile(wide, "wxb");
}

bool ReplaceFileWith(const std::string& target, const std::string& source) {
  std::wstring wideTarget;
  std::wstring wideSource;
  if (!Utf8ToWide(target, wideTarget) || !Utf8ToWide(source, wideSource) ||
      MoveFileExW(wideSource.c_str(), wideTarget.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    return false;
  }
  temporary_files::Forget(temporary_files::Current(), source);
  return true;
}

bool RemoveFile(const std::string& path) {
  std::wstring wide;
  const bool removed = Utf8ToWide(path, wide) && _wremove(wide.c_str()) == 0;
  temporary_files::Forget(temporary_files::Current(), path);
  return removed;
}

void StartWriteback(FILE* /*stream*/) {}

FileHold FileHold::Of(const std::string& /*path*/) { return FileHold(); }

FileHold::~FileHold() = default;

FileHold::FileHold(FileHold&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

FileHold& FileHold::operator=(FileHold&& other) noexcept {
  descriptor_ = other.descriptor_;
  other.descriptor_ = -1;
  return *this;
}

bool RemoveEmptyDirectory(const std::string& path) {
  std::wstring wide;
  return Utf8ToWide(path, wide) && RemoveDirectoryW(wide.c_str()) != 0;
}

void RemoveFileAtOnce(const char* path) {
  std::wstring wide;
  if (Utf8ToWide(path, wide)) DeleteFileW(wide.c_str());
}

SignalsHeldOff::SignalsHeldOff() {}
SignalsHeldOff::~SignalsHeldOff() {}

unsigned UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

// Large pages need a privilege that processes do not hold by default: the
// heap's ordinary pages stay.
void AdviseHugePages(void*, size_t) {}

void* MapPages(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void UnmapPages(void* block, size_t) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

uint64_t AddressSpaceLeft() {
  // The free regions of the user address space, in whole allocation units
  // (Wine's GlobalMemoryStatusEx does not count what is reserved).
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const uintptr_t unit = system.dwAllocationGranularity > 0 ? system.dwAllocationGranularity : 64 * 1024;
  const uintptr_t last = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
  uint64_t left = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (uintptr_t at = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress); at < last;) {
    if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) != sizeof region) return UINT64_MAX;
    const uintptr_t start = reinterpret_cast<uintptr_t>(region.BaseAddress);
    const uintptr_t end = start + region.RegionSize;
    if (end <= at) return UINT64_MAX;
    if (region.State == MEM_FREE) {
      const uintptr_t from = (start + unit - 1) / unit * unit;
      if (end > from) left += (end - from) / unit * unit;
    }
    at = end;
  }
  return left;
}

uint64_t ThreadAddressSpace() {
  // A thread's stack reserves what the executable's header asks (the C
  // runtime's threads take its default); the process heap is shared.
  uint64_t stack = uint64_t{1} << 20;
  const auto* const image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  if (image != nullptr) {
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    if (dos->e_magic == IMAGE_DOS_SIGNATURE) {
      const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
      if (nt->Signature == IMAGE_NT_SIGNATURE && nt->OptionalHeader.SizeOfStackReserve > 0) {
        stack = nt->OptionalHeader.SizeOfStackReserve;
      }
    }
  }
  // Besides: its TEB, and the stack of the system's own side of the thread
  // (WOW64's 64-bit one; Wine's Unix one, 1 MiB).
  return stack + (uint64_t{1} << 20) + (uint64_t{64} << 10);
}

unsigned SpareDescriptors(unsigned wanted) { return wanted; }

}  // namespace zrvarn::platform
