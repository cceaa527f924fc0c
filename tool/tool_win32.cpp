// tool_win32.cpp -- the tool library on Windows: UTF-8 paths become UTF-16 for the wide API.
#include <windows.h>
#include <direct.h>
#include <wchar.h>

#include <cerrno>
#include <string>

#include "tool_impl.h"

namespace zrtool {
namespace {

// Strict UTF-8 to UTF-16 (MB_ERR_INVALID_CHARS): text that is not valid
// UTF-8 names no file, as on POSIX. Size first, then the conversion.
bool WidePath(const char* path, std::wstring& wide) {
  if (path == nullptr) return false;
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (size <= 0) return false;
  wide.assign(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], size) != size) return false;
  wide.resize(static_cast<size_t>(size) - 1);
  return true;
}

DWORD AttributesOf(const char* path) {
  std::wstring wide;
  return WidePath(path, wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

FILE* Open(const char* path, const char* mode) {
  std::wstring widePath;
  std::wstring wideMode;
  if (!IsAcceptedMode(mode) || !WidePath(path, widePath) || !WidePath(mode, wideMode)) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(widePath.c_str(), wideMode.c_str());
}

bool IsFile(const char* path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFileOrDir(const char* path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

int MakeDirectory(const char* path) {
  std::wstring wide;
  if (!WidePath(path, wide)) return -1;
  if (_wmkdir(wide.c_str()) == 0) return 0;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : -1;
}

}  // namespace zrtool
