// tool_library.h -- the host tool library's five functions, and ownership of what they return.
#pragma once

#include <cstdlib>
#include <memory>

#include "ZR_Tool.h"

namespace zrvarn {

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
