// one_caller_tool.cpp -- a tool library written for one caller at a time, as a host's may be.
//
// Every function converts its UTF-8 argument into one static UTF-16 buffer
// and then works on that buffer, so two callers at once can open, make or
// test each other's paths. Beside the five functions it counts its calls and
// records every call that began while another was still inside
// (OneCallerToolCounts), which the library's lock must make impossible.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ZR_Tool.h"

namespace {

// The path of the call in progress, for every caller alike.
wchar_t convertedPath[32768];

std::atomic<int> inside{0};
std::atomic<long> calls{0};
std::atomic<long> concurrent{0};

// One call, from entry to return.
class Call {
 public:
  Call() {
    calls.fetch_add(1);
    if (inside.fetch_add(1) != 0) concurrent.fetch_add(1);
  }
  ~Call() { inside.fetch_sub(1); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
};

// Converts text into convertedPath; false for a null text or one that is not
// UTF-8. The pause afterwards is where another caller would overwrite it.
bool Convert(const char* text) {
  if (text == nullptr) return false;
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, convertedPath,
                                        static_cast<int>(sizeof convertedPath / sizeof convertedPath[0]));
  SwitchToThread();
  return units > 0;
}

DWORD Attributes() { return GetFileAttributesW(convertedPath); }

}  // namespace

extern "C" {

FILE* ZR_TOOL_CALL ZRfopen(const char* path, const char* mode) {
  const Call call;
  if (mode == nullptr) return nullptr;
  const wchar_t* wideMode = std::strcmp(mode, "rb") == 0    ? L"rb"
                            : std::strcmp(mode, "wb") == 0  ? L"wb"
                            : std::strcmp(mode, "r+b") == 0 ? L"r+b"
                                                            : nullptr;
  if (wideMode == nullptr || !Convert(path)) return nullptr;
  return _wfopen(convertedPath, wideMode);
}

int ZR_TOOL_CALL ZRIsFileExists(const char* path) {
  const Call call;
  if (!Convert(path)) return 0;
  const DWORD attributes = Attributes();
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? 1 : 0;
}

int ZR_TOOL_CALL ZRIsFileOrDirExists(const char* path) {
  const Call call;
  if (!Convert(path)) return 0;
  return Attributes() != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

int ZR_TOOL_CALL ZRMkdir(const char* path) {
  const Call call;
  if (!Convert(path)) return -1;
  CreateDirectoryW(convertedPath, nullptr);
  const DWORD attributes = Attributes();
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : -1;
}

ZRUtf16Unit* ZR_TOOL_CALL ZRUtf82Unicode(const char* text, int* units) {
  const Call call;
  if (units != nullptr) *units = 0;
  if (!Convert(text)) return nullptr;
  const size_t length = std::wcslen(convertedPath);
  auto* copy = static_cast<ZRUtf16Unit*>(std::malloc((length + 1) * sizeof(ZRUtf16Unit)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, convertedPath, (length + 1) * sizeof(ZRUtf16Unit));
  if (units != nullptr) *units = static_cast<int>(length);
  return copy;
}

// The calls so far, and how many of them began while another was inside.
void __cdecl OneCallerToolCounts(long* callCount, long* concurrentCount) {
  if (callCount != nullptr) *callCount = calls.load();
  if (concurrentCount != nullptr) *concurrentCount = concurrent.load();
}

}  // extern "C"
