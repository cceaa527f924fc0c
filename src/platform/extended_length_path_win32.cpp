// extended_length_path_win32.cpp -- the extended-length form of a Windows path.
#include "extended_length_path.h"

#include <windows.h>

namespace zrvarn::platform {
namespace {

constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";
constexpr wchar_t kExtendedUncPrefix[] = L"\\\\?\\UNC\\";

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// "\\?\" and the NT form "\??\" are taken literally by the system, and
// "\\.\" names a device: none of them is resolved or prefixed again.
bool IsLiteralForm(const std::wstring& path) {
  return StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\??\\") || StartsWith(path, L"\\\\.\\");
}

// The absolute form of path by GetFullPathNameW, size first. A second call
// may need more room when another thread changed the current directory in
// between; then it is asked again.
bool FullPath(const std::wstring& path, std::wstring& full) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  for (int attempt = 0; attempt < 4 && size != 0; ++attempt) {
    full.assign(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (length == 0) return false;
    if (length < size) {
      full.resize(length);
      return true;
    }
    size = length;  // the room it asks for now, terminator included
  }
  return false;
}

}  // namespace

std::wstring ExtendedLengthPath(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  if (IsLiteralForm(path)) return path;
  std::wstring full;
  if (!FullPath(path, full) || full.empty()) return std::wstring();
  if (IsLiteralForm(full)) return full;  // a device name such as "NUL" became "\\.\NUL"
  if (StartsWith(full, L"\\\\")) return kExtendedUncPrefix + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return kExtendedPrefix + full;
  return full;
}

}  // namespace zrvarn::platform
