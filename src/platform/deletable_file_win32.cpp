// deletable_file_win32.cpp -- see deletable_file.h.
#include "deletable_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zrvarn::platform {

namespace {

// The errno that msvcrt gives for a failed open's system error.
int ErrnoOf(DWORD error) {
  // CREATE_NEW on a name already taken reports ERROR_FILE_EXISTS, which becomes EEXIST here; a
  // code not listed becomes EINVAL.
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EINVAL;
  }
}

}  // namespace

// Builds the stream in three layers, system handle, descriptor, then FILE. Each layer takes
// ownership of the one below, so a failure closes just the outermost layer made so far, and fclose
// on the result releases them all.
FILE* OpenDeletableFile(const std::wstring& path, const char* mode) {
  DWORD access = 0;
  DWORD disposition = 0;
  int flags = _O_BINARY;
  const char* streamMode = mode;
  if (std::strcmp(mode, "rb") == 0) {
    access = GENERIC_READ;
    disposition = OPEN_EXISTING;
    flags |= _O_RDONLY;
  } else if (std::strcmp(mode, "wb") == 0) {
    access = GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
    flags |= _O_WRONLY;
  } else if (std::strcmp(mode, "r+b") == 0) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = OPEN_EXISTING;
    flags |= _O_RDWR;
  } else if (std::strcmp(mode, "wxb") == 0) {
    access = GENERIC_WRITE;
    disposition = CREATE_NEW;
    flags |= _O_WRONLY;
    // CREATE_NEW already enforces the exclusive creation, so the stream only needs plain binary
    // writing.
    streamMode = "wb";
  } else {
    errno = EINVAL;
    return nullptr;
  }
  const HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (descriptor < 0) {
    // No descriptor has taken over the handle yet, so it must be closed directly.
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  FILE* stream = _fdopen(descriptor, streamMode);
  if (stream == nullptr) {
    // _close may change errno, so the cause of the _fdopen failure is kept across it. The
    // descriptor owns the handle by now, and a CloseHandle as well would close it twice.
    const int error = errno;
    _close(descriptor);
    errno = error;
  }
  return stream;
}

}  // namespace zrvarn::platform
