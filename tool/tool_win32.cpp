// tool_win32.cpp -- the tool library on Windows: UTF-8 paths become UTF-16 for the wide API.
//
// Paths go to the system in their extended-length form, so that files are
// opened and directories made past 260 units, as ZR_Varn's walk and
// extraction reach them; a host's own tool library has to do the same.
#include <windows.h>
#include <direct.h>
#include <wchar.h>

#include <cerrno>
#include <string>

#include "src/platform/deletable_file.h"
#include "src/platform/extended_length_path.h"
#include "tool_impl.h"

namespace zrtool {
namespace {

// Strict UTF-8 to UTF-16 (MB_ERR_INVALID_CHARS): text that is not valid
// UTF-8 names no file, as on POSIX. Size first, then the conversion.
bool WideText(const char* text, std::wstring& wide) {
  if (text == nullptr) return false;
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (size <= 0) return false;
  wide.assign(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0], size) != size) return false;
  wide.resize(static_cast<size_t>(size) - 1);
  return true;
}

// The path as the system takes it at any length; false when it names nothing.
bool WidePath(const char* path, std::wstring& wide) {
  std::wstring text;
  if (!WideText(path, text)) return false;
  wide = zrvarn::platform::ExtendedLengthPath(text);
  return !wide.empty();
}

DWORD AttributesOf(const char* path) {
  std::wstring wide;
  return WidePath(path, wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// Shared for deleting too (deletable_file.h), so that zrvarn's console handler
// can remove the temporary archive that packing writes through here.
FILE* Open(const char* path, const char* mode) {
  std::wstring widePath;
  if (!IsAcceptedMode(mode) || !WidePath(path, widePath)) {
    errno = EINVAL;
    return nullptr;
  }
  return zrvarn::platform::OpenDeletableFile(widePath, mode);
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
