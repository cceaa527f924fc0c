// output_tree_win32.cpp -- the output tree on Windows: every part's attributes looked at, reparse points refused.
#include "output_tree.h"

#include <windows.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "extended_length_path.h"
#include "src/text/utf.h"

namespace zrvarn::platform {

namespace {

// Makes, inspects and removes names below the destination by full path: ReachParent first looks at
// each directory after the prefix, then the call acts on the path that Wide converts. Open records
// the prefix and the directory's final path, which LeadsOutside needs to judge where a link ends
// up; no handle on the directory is kept, so each call looks at the parts anew. Failures are
// turned into errno values, as callers expect the same codes on both platforms. Identities come
// from open handles, and RemoveIfStill deletes through the handle it compared.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Testing single bytes is sound in UTF-8, where neither separator occurs inside a longer sequence.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::wstring Wide(const std::string& path) {
  std::u16string units;
  // An empty path or one that is not valid UTF-8 gives an empty string, which names no file, so
  // opening or creating it fails.
  if (path.empty() || !text::Utf8ToUtf16(path, units)) return std::wstring();
  return ExtendedLengthPath(std::wstring(units.begin(), units.end()));
}

FileId IdOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  // The unknown identity returned here makes RemoveIfStill refuse, so the file stays.
  if (!GetFileInformationByHandle(handle, &info)) return FileId{};
  // The file index comes in two 32-bit halves and tells files apart only within one volume, hence
  // the serial number beside it.
  return FileId{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                true};
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_ACCESS_DENIED: return EACCES;
    // Codes without a closer match become EIO, so a failure never comes back as 0.
    default: return EIO;
  }
}

// 0 when every directory of path after the prefix is there and no reparse
// point; else ENOENT, ENOTDIR or ELOOP.
int ReachParent(const std::string& prefix, const std::string& path) {
  for (size_t cut = path.find_first_of("/\\", prefix.size()); cut != std::string::npos;
       cut = path.find_first_of("/\\", cut + 1)) {
    // A doubled separator ends no new part, and a leading one has no part before it.
    if (cut == 0 || IsSeparator(path[cut - 1])) continue;
    // GetFileAttributesW describes a link at the end of its path but follows links before it, so
    // the parts must be checked from the top down. For prefix `out/` and path `out/a/b/c.txt` that
    // is `out/a`, then `out/a/b`; `c.txt` is left to the caller.
    const DWORD attributes = GetFileAttributesW(Wide(path.substr(0, cut)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ENOENT;
    // Tested before the directory bit, so that a link to a file gives ELOOP rather than ENOTDIR.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ELOOP;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
  }
  return 0;
}

// The final path of what handle is open on, for comparing places.
std::wstring FinalPath(HANDLE handle) {
  wchar_t buffer[1024];
  const DWORD length = GetFinalPathNameByHandleW(handle, buffer, 1024, FILE_NAME_NORMALIZED);
  // A length of 1024 or more is the room needed, not a result. The empty string then makes
  // LeadsOutside count a linked path as outside.
  if (length == 0 || length >= 1024) return std::wstring();
  return std::wstring(buffer, length);
}

Handle OpenForQuery(const std::wstring& path, bool followLast) {
  // Access 0 is enough to read identity and final path, and FILE_FLAG_BACKUP_SEMANTICS is needed
  // to open a directory at all.
  return Handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (followLast ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                            nullptr));
}

bool RemoveIfStill(const std::string& prefix, const std::string& path, const FileId& id) {
  if (!id.known || ReachParent(prefix, path) != 0) return false;
  // Opened on the name itself (a link there is not followed), its identity
  // compared, and deleted through that very handle.
  Handle handle(CreateFileW(Wide(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid() || !(IdOfHandle(handle.get()) == id)) return false;
  // This only marks the file: it goes once its handles are closed, ours on return. A directory
  // that still holds something is refused.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

std::unique_ptr<OutputTree> OutputTree::Open(const std::string& destinationPrefix) {
  const size_t cut = destinationPrefix.find_last_of("/\\");
  const std::string directory = cut == std::string::npos ? std::string(".") : destinationPrefix.substr(0, cut + 1);
  // The destination directory may itself be a link to a directory; only parts after the prefix are
  // refused as reparse points.
  const DWORD attributes = GetFileAttributesW(Wide(directory).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return nullptr;
  std::unique_ptr<OutputTree> tree(new OutputTree());
  tree->prefix_ = cut == std::string::npos ? std::string() : destinationPrefix.substr(0, cut + 1);
  const Handle handle = OpenForQuery(Wide(directory), true);
  // Without a final path the tree still works, but LeadsOutside then answers true for each path
  // with a link on it.
  if (handle.valid()) {
    const std::wstring final = FinalPath(handle.get());
    tree->real_ = text::Utf16ToUtf8(std::u16string(final.begin(), final.end()));
  }
  return tree;
}

OutputTree::~OutputTree() = default;

int OutputTree::MakeFile(const std::string& path, FileId& id) const {
  const int reached = ReachParent(prefix_, path);
  if (reached != 0) return reached;
  // CREATE_NEW fails when the name exists, and the reparse flag makes a link there count as
  // itself, not as its target.
  Handle file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // GetLastError must be read before another system call replaces the code.
  if (!file.valid()) return ErrnoOf(GetLastError());
  id = IdOfHandle(file.get());
  return 0;
}

int OutputTree::MakeDirectory(const std::string& path, FileId& id) const {
  const int reached = ReachParent(prefix_, path);
  if (reached != 0) return reached;
  std::string directory = path;
  while (!directory.empty() && IsSeparator(directory.back())) directory.pop_back();
  const std::wstring wide = Wide(directory);
  if (!CreateDirectoryW(wide.c_str(), nullptr)) return ErrnoOf(GetLastError());
  // CreateDirectoryW returns no handle, so the directory is opened again for its identity, without
  // following a link.
  const Handle made = OpenForQuery(wide, false);
  if (made.valid()) id = IdOfHandle(made.get());
  return 0;
}

int OutputTree::Inspect(const std::string& path, Found& found) const {
  const int reached = ReachParent(prefix_, path);
  if (reached != 0) return reached;
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Both codes mean that nothing is at the name; another failure, such as denied access, does
    // not show it to be free.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return ErrnoOf(error);
    found = Found::kNothing;
    return 0;
  }
  constexpr DWORD kNotWritable =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
  // One of these bits is enough for kOther, so a file marked read-only is not reported as
  // writable.
  found = (attributes & kNotWritable) == 0 ? Found::kWritableFile : Found::kOther;
  return 0;
}

bool OutputTree::RemoveMadeFile(const std::string& path, const FileId& id) const {
  return RemoveIfStill(prefix_, path, id);
}

bool OutputTree::RemoveMadeDirectory(const std::string& path, const FileId& id) const {
  std::string directory = path;
  while (!directory.empty() && IsSeparator(directory.back())) directory.pop_back();
  return RemoveIfStill(prefix_, directory, id);
}

bool OutputTree::LeadsOutside(const std::string& path) const {
  // Only a reparse point on the way can lead elsewhere; without one, nothing
  // is resolved.
  bool linked = false;
  std::string deepest;
  for (size_t cut = prefix_.size(); cut != std::string::npos && cut <= path.size();) {
    const size_t next = path.find_first_of("/\\", cut + 1);
    // Each part is the path from its start to the next separator: with prefix `out/`, `out/a/b` is
    // looked at as `out/a`, then `out/a/b`.
    const std::string part = path.substr(0, next == std::string::npos ? path.size() : next);
    if (!part.empty() && !IsSeparator(part.back())) {
      const DWORD attributes = GetFileAttributesW(Wide(part).c_str());
      // Nothing below a missing part can exist, so deepest keeps the last one found.
      if (attributes == INVALID_FILE_ATTRIBUTES) break;
      deepest = part;
      // Stays set for the deeper parts, which look ordinary although they are reached through the
      // link.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) linked = true;
    }
    if (next == std::string::npos) break;
    cut = next;
  }
  if (!linked) return false;
  // Opened with links followed, so the final path shows where the whole chain ends.
  const Handle handle = OpenForQuery(Wide(deepest), true);
  if (!handle.valid() || real_.empty()) return true;  // a link that leads nowhere
  const std::wstring final = FinalPath(handle.get());
  std::u16string units;
  text::Utf8ToUtf16(real_, units);
  std::wstring root(units.begin(), units.end());
  while (!root.empty() && root.back() == L'\\') root.pop_back();
  const auto same = [](const std::wstring& a, const std::wstring& b) {
    // Compared without regard to case, as Windows may spell the same directory differently.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
  };
  if (final.size() == root.size()) return !same(final, root);
  // The character after root must be a separator: with root `\\?\C:\out`, the path
  // `\\?\C:\outer\f` has `e` there and is outside.
  if (final.size() < root.size() + 1 || final[root.size()] != L'\\') return true;
  return !same(final.substr(0, root.size()), root);
}

// Answered without looking at the directory, so one set to tell case apart is treated as folding
// too.
bool OutputTree::FoldsCase(const std::string&) { return true; }

FileId OutputTree::IdAt(const std::string& path, bool followLast) {
  const Handle handle = OpenForQuery(Wide(path), followLast);
  return handle.valid() ? IdOfHandle(handle.get()) : FileId{};
}

}  // namespace zrvarn::platform
