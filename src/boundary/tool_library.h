// tool_library.h -- the host tool library's five functions as the library calls them, and ownership of what they return.
//
// Every call the library makes into the tool library goes through the
// wrappers below, never to the tool's own symbols directly. They are
// functions of namespace zrvarn with the same names and arguments as the
// tool's (zrvarn::ZRfopen, ...), so that an unqualified call anywhere inside
// namespace zrvarn (or a namespace nested in it) finds the wrapper before the
// global function: the call sites read as plain calls of the tool. A file
// that calls the tool library includes this header, never ZR_Tool.h alone,
// and nothing but the wrappers here writes ::ZRfopen, which bypasses them.
//
// In the Windows DLL the tool library is the host's, and a host's may be
// written for one caller at a time (a static buffer for the converted path,
// say), while extraction's workers create files and directories through it.
// There the wrappers hold one lock of the whole library (all calls, all
// threads, both directions) for exactly the one call into the tool: two of
// the library's threads are never inside the tool library at once. Nothing
// else runs under the lock, so it never waits for another thread while held
// and no thread can ask for it twice. Natively the tool library is the
// stand-in in tool/, which is safe for concurrent callers: there the wrappers
// only forward. (zrvarn.exe links a copy of the core besides the DLL, with a
// lock of its own: it uses that copy only while no call of the DLL runs.)
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(_WIN32)
#include <mutex>
#endif

#include "ZR_Tool.h"

namespace zrvarn {

#if defined(_WIN32)
// The one lock of every call into the tool library. A constant-initialised
// mutex, the same object for every translation unit of the library.
inline std::mutex toolLibraryLock;

// Held across one call into the tool library.
class ToolCall {
 public:
  ToolCall() : hold_(toolLibraryLock) {}

 private:
  std::lock_guard<std::mutex> hold_;
};
#else
// The stand-in takes concurrent callers: nothing to hold.
class ToolCall {};
#endif

inline FILE* ZRfopen(const char* path, const char* mode) {
  [[maybe_unused]] const ToolCall call;
  return ::ZRfopen(path, mode);
}

inline int ZRIsFileExists(const char* path) {
  [[maybe_unused]] const ToolCall call;
  return ::ZRIsFileExists(path);
}

inline int ZRIsFileOrDirExists(const char* path) {
  [[maybe_unused]] const ToolCall call;
  return ::ZRIsFileOrDirExists(path);
}

inline int ZRMkdir(const char* path) {
  [[maybe_unused]] const ToolCall call;
  return ::ZRMkdir(path);
}

inline ZRUtf16Unit* ZRUtf82Unicode(const char* text, int* units) {
  [[maybe_unused]] const ToolCall call;
  return ::ZRUtf82Unicode(text, units);
}

struct MallocFree {
  void operator()(void* p) const { std::free(p); }
};

// A UTF-16 copy from ZRUtf82Unicode, released with the runtime's free.
using ToolWideString = std::unique_ptr<char16_t, MallocFree>;

// Converts UTF-8 text through the tool library; null when it cannot.
inline ToolWideString ToolUtf8ToWide(const char* text) {
  int units = 0;  // set before the call, never read afterwards
  return ToolWideString(reinterpret_cast<char16_t*>(ZRUtf82Unicode(text, &units)));
}

}  // namespace zrvarn
