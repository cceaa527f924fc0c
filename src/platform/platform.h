// platform.h -- the operating-system services that tree walking, packing and extraction need.
//
// The walk's paths are UTF-16, as it carries them; extraction's are UTF-8, as
// they cross the boundary. The processor count sizes both directions' worker
// threads. One implementation per platform: platform_win32.cpp wraps the
// Windows runtime (_wfopen, _wfindfirst/_wfindnext/_findclose,
// GetFileAttributesW, WideCharToMultiByte, MultiByteToWideChar), handing it
// every path in the extended-length form (extended_length_path.h) so that
// none fails for passing 260 units;
// platform_posix.cpp gives the same behaviour on top of opendir/readdir/stat,
// listing each directory in the order NTFS lists it, so that a tree packs to
// the same bytes everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zrvarn::platform {

// Attribute bit of a directory in DirEntry::attributes (FILE_ATTRIBUTE_DIRECTORY).
constexpr uint32_t kAttributeDirectory = 0x10;
// Attribute bit of an ordinary file (FILE_ATTRIBUTE_ARCHIVE), as listings report it.
constexpr uint32_t kAttributeArchive = 0x20;
// Attribute bit of an entry that is no regular file nor directory (a FIFO, a
// device, a socket; FILE_ATTRIBUTE_DEVICE): reading it may wait for another
// process or change what it gives.
constexpr uint32_t kAttributeDevice = 0x40;

// True where path parts such as "CON" or names holding ':' have a meaning of
// their own to the file system (device names, alternate data streams).
extern const bool kWindowsPathRules;

// Opens a file by UTF-16 path with a stdio mode; null on failure. For
// reading (a mode "r" without "+") only a regular file is opened, a link to
// one followed: anything else (a FIFO, a socket, a device, a directory) is
// refused without waiting for a writer or a device, errno ENXIO (EISDIR for
// a directory). The type is taken from the open file (natively opened with
// O_NONBLOCK), so a file swapped for a FIFO after a check cannot hold it.
FILE* OpenFile(const char16_t* path, const char16_t* mode);

// UTF-16 to UTF-8, as Windows' WideCharToMultiByte(CP_UTF8) does it: an
// unpaired surrogate becomes U+FFFD. Null or empty input gives "".
std::string WideToUtf8(const char16_t* text);

// A walked relative path (UTF-16, as the listings give names) as the bytes of
// its entry name: UTF-8, except that on POSIX a file-name byte that is not
// part of any UTF-8 character (the listing carries it as U+DC80 + byte) is
// kept as it is stored, so that two such names never become one. On Windows,
// where names are UTF-16, as WideToUtf8.
std::string EntryNameBytes(const char16_t* path);

// An entry name stored in a legacy code page, as UTF-8: on Windows decoded
// from the system's OEM code page (GetOEMCP), in which the system's own
// archiver writes names; elsewhere from IBM code page 437, the code page the
// ZIP format names for names without the UTF-8 flag. A byte that cannot be
// decoded becomes U+FFFD; a NUL byte stays U+0000.
std::string LegacyNameToUtf8(std::string_view bytes);

// Identity of a file on its volume; equal ids name the same file.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool known = false;
  bool operator==(const FileId& other) const {
    return known && other.known && volume == other.volume && index == other.index;
  }
};

// What an open stream refers to: its identity and its size in bytes (-1 when
// it cannot be told).
struct StreamInfo {
  FileId id;
  int64_t size = -1;
};
StreamInfo InfoOfStream(FILE* stream);

// Identity of the file or directory at a path, a link followed to what it
// leads to; unknown when there is none.
FileId IdOfPath(const char16_t* path);

// One listed entry of a directory.
struct DirEntry {
  std::u16string name;
  uint32_t attributes = 0;
};

// One open listing of a directory. "." and ".." are reported, as the Windows
// runtime reports them; an error while listing ends the listing.
class DirEnumeration {
 public:
  // Null when the path is empty, names no directory, or cannot be listed at all.
  static std::unique_ptr<DirEnumeration> Open(const char16_t* path);

  virtual ~DirEnumeration() = default;
  // Fills entry with the next entry; false at the end of the listing.
  virtual bool Next(DirEntry& entry) = 0;

 protected:
  DirEnumeration() = default;
  DirEnumeration(const DirEnumeration&) = delete;
  DirEnumeration& operator=(const DirEnumeration&) = delete;
};

}  // namespace zrvarn::platform

namespace zrvarn::platform {

// Replacing a file only by a finished one, for extraction. Paths here are
// UTF-8, as extraction builds them; a path that cannot be converted names
// nothing.

// True when path names nothing, or a directory that holds no entry but "."
// and "..": then no file below it is older than the caller's own work.
bool IsMissingOrEmptyDirectory(const std::string& path);

// The regular file that opening path for writing would overwrite, a link to
// it followed, when there is one that may be written; "" otherwise (nothing
// there, a directory, a device, a read-only file). A FIFO or a socket counts
// as such a file, so that it is replaced rather than opened.
std::string ExistingWritableFile(const std::string& path);

// As ExistingWritableFile, for extraction's outputs, whose links are never
// written through: path when a link is there (natively any link, dangling
// or not; on Windows a link to a file), which is then replaced itself, or a
// regular file (a FIFO, a socket) that may be written; "" otherwise.
std::string ExistingOutput(const std::string& path);

// True when path names a regular file, a link to it followed (no directory,
// device, FIFO or socket).
bool IsRegularFile(const std::string& path);

// True when nothing at all is at path, not even a link (a dangling one
// included).
bool IsAbsent(const std::string& path);

// Creates the file at path exclusively, open for binary writing, with the
// permission bits (0777, never setuid, setgid or sticky) of the file at
// permissionsOf where the platform keeps them (with nothing there, the
// default permissions of a new file).
// Null on failure, with errno EEXIST when something of that name exists.
FILE* CreateNewFile(const std::string& path, const std::string& permissionsOf);

// True when anything is at path, a link (dangling or not) included, as
// extraction's keep-existing option asks before it writes a file.
bool PathIsTaken(const std::string& path);

// Sets the modification (and access) time of the file or directory at path
// to unixSeconds, links followed; false when it cannot be set.
bool SetModificationTime(const std::string& path, int64_t unixSeconds);

// The modification time of what is at path, links followed, in whole
// seconds since 1970-01-01 UTC; nullopt when it cannot be read (nothing
// there, a dangling link).
std::optional<int64_t> ModificationTime(const std::string& path);

// Sets the permission bits (0777 at most) of the file or directory at path,
// links followed; false when they cannot be set. Windows keeps no such bits:
// there it does nothing and says true.
bool SetPermissionBits(const std::string& path, uint32_t mode);

// Moves source over target in one step, replacing target's contents: rename
// on POSIX, MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows. A moved
// temporary file leaves the record of live ones (temporary_files.h).
bool ReplaceFileWith(const std::string& target, const std::string& source);

// Starts the writing of the data of the file open in stream to its disk,
// after flushing the stream, and does not wait for it (Linux:
// sync_file_range); nothing elsewhere. ext4 starts it inside the rename of a
// file over another one (auto_da_alloc); started beforehand, on the thread
// that wrote the file, the rename finds it under way.
void StartWriteback(FILE* stream);

// A read handle on the file at path (a link followed), held so that when the
// file loses its last name (a file moved over it), its storage is freed
// only once the hold goes, on whatever thread drops it: freeing a large
// file's blocks is most of such a rename's cost. Nothing is held where that
// cannot be had (no read permission, a socket) and on Windows, where an open
// handle would stop the move.
class FileHold {
 public:
  FileHold() = default;
  static FileHold Of(const std::string& path);
  ~FileHold();
  FileHold(FileHold&& other) noexcept;
  FileHold& operator=(FileHold&& other) noexcept;
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

 private:
  int descriptor_ = -1;
};

// Removes the file at path; false when it could not be removed. It leaves
// the record of live temporary files either way.
bool RemoveFile(const std::string& path);

// Removes the directory at path when it is empty; false when it is not
// there, not empty, or could not be removed.
bool RemoveEmptyDirectory(const std::string& path);

// Removes the file at path (UTF-8), from a signal handler on POSIX (unlink
// alone), from a console event's thread on Windows; failures are ignored.
void RemoveFileAtOnce(const char* path);

// For as long as it lives, the process's asynchronous signals wait before
// they reach the calling thread (POSIX: every signal that can be blocked;
// a fault while blocked still ends the process). Nothing on Windows, whose
// console events run on a thread of their own.
class SignalsHeldOff {
 public:
  SignalsHeldOff();
  ~SignalsHeldOff();
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;

 private:
  alignas(8) unsigned char saved_[128];  // the thread's signal mask before
  bool held_ = false;
};

// A copy of text from the C runtime's heap (msvcrt's _strdup on Windows), to be
// released with that runtime's free; null when memory runs out.
char* DuplicateString(const char* text);

// The processors in the process's CPU affinity (sched_getaffinity,
// GetProcessAffinityMask); at least 1.
unsigned UsableProcessors();

// Asks that the whole huge pages inside a large heap block be backed by huge
// pages (Linux's transparent huge pages, madvise MADV_HUGEPAGE): a decoder's
// model that is read all over then costs far fewer page faults and TLB
// misses. A hint only: the block is used as it is either way, and elsewhere
// nothing is done.
void AdviseHugePages(void* block, size_t size);

// Pages of their own for a large block, straight from the system (mmap,
// VirtualAlloc), not from the C runtime's heap: a worker thread's block then
// takes no heap arena of that thread's (which glibc keeps reserved after the
// thread is gone), and the whole block goes back to the system when it is
// released. Null when the system has no room. Release with UnmapPages and
// the same size.
void* MapPages(size_t size);
void UnmapPages(void* block, size_t size);

// What the process may still add to its address space: natively the
// RLIMIT_AS soft limit less what it maps now, when the limit is finite; on
// Windows the free regions of the user address space (VirtualQuery).
// Unknown (no bound, or none can be read): UINT64_MAX.
uint64_t AddressSpaceLeft();

// What one more thread of the C++ runtime takes of the address space at
// least, besides what it allocates: its stack's reservation and, natively,
// the malloc arena that glibc makes for a thread's first allocation (64 MiB
// reserved on 64-bit, kept after the thread ends).
uint64_t ThreadAddressSpace();

// How many of wanted more descriptors the process could open now, at most
// wanted (tried by duplicating one and closing the copies again); wanted
// where descriptors are not bounded per process (Windows).
unsigned SpareDescriptors(unsigned wanted);

}  // namespace zrvarn::platform
