// tool_impl.h -- the stand-in tool library's behaviour, one implementation per platform.
//
// The exported C functions (tool_exports.cpp) are thin wrappers over these, so
// that a test double can reuse the real behaviour while it records calls.
#pragma once

#include <cstdio>

#include "ZR_Tool.h"

namespace zrtool {

FILE* Open(const char* path, const char* mode);
bool IsFile(const char* path);
bool IsFileOrDir(const char* path);
int MakeDirectory(const char* path);
ZRUtf16Unit* Utf8ToUtf16Copy(const char* text, int* units);

// True for the three modes the tool library accepts: "rb", "wb", "r+b".
bool IsAcceptedMode(const char* mode);

}  // namespace zrtool
