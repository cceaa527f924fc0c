// tool_exports.cpp -- the five C functions of the tool library.
#include "tool_impl.h"

extern "C" {

ZR_TOOL_API FILE* ZR_TOOL_CALL ZRfopen(const char* path, const char* mode) { return zrtool::Open(path, mode); }

// The C interface returns int, so the bool becomes exactly 1 or 0.
ZR_TOOL_API int ZR_TOOL_CALL ZRIsFileExists(const char* path) { return zrtool::IsFile(path) ? 1 : 0; }

ZR_TOOL_API int ZR_TOOL_CALL ZRIsFileOrDirExists(const char* path) { return zrtool::IsFileOrDir(path) ? 1 : 0; }

// Passed on unchanged, since the implementations already return 0 or -1; here 0 means success, the
// reverse of the two checks above.
ZR_TOOL_API int ZR_TOOL_CALL ZRMkdir(const char* path) { return zrtool::MakeDirectory(path); }

ZR_TOOL_API ZRUtf16Unit* ZR_TOOL_CALL ZRUtf82Unicode(const char* text, int* units) {
  return zrtool::Utf8ToUtf16Copy(text, units);
}

}  // extern "C"
