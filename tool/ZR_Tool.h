/* ZR_Tool.h -- the host's file-system tool library, as ZR_Varn uses it.
 *
 * Every path is NUL-terminated UTF-8. A null path, and a path that is not
 * valid UTF-8, give the failure result of each function without touching the
 * file system. Results that are allocated come from the C runtime's malloc and
 * are released with its free.
 */
#ifndef ZR_TOOL_H
#define ZR_TOOL_H

#include <stdio.h>

#if defined(_WIN32)
#  define ZR_TOOL_CALL __cdecl
#  define ZR_TOOL_API
#else
#  define ZR_TOOL_CALL
#  if defined(ZR_TOOL_BUILDING) && defined(__GNUC__)
#    define ZR_TOOL_API __attribute__((visibility("default")))
#  else
#    define ZR_TOOL_API
#  endif
#endif

#ifdef __cplusplus
/* One UTF-16 code unit; wchar_t on Windows has the same representation. */
typedef char16_t ZRUtf16Unit;
extern "C" {
#else
#include <stdint.h>
typedef uint_least16_t ZRUtf16Unit;
#endif

/* Opens the file at path with one of the stdio modes "rb" (read an existing
 * file), "wb" (create or truncate) and "r+b" (read and write an existing file).
 * Returns the stream, or NULL when it cannot be opened or the mode is another. */
ZR_TOOL_API FILE* ZR_TOOL_CALL ZRfopen(const char* path, const char* mode);

/* Nonzero when a regular file exists at path. */
ZR_TOOL_API int ZR_TOOL_CALL ZRIsFileExists(const char* path);

/* Nonzero when a regular file or a directory exists at path. */
ZR_TOOL_API int ZR_TOOL_CALL ZRIsFileOrDirExists(const char* path);

/* Creates one directory (a trailing separator is allowed). An existing
 * directory is left alone. Returns 0 when a directory exists at path
 * afterwards, -1 otherwise. */
ZR_TOOL_API int ZR_TOOL_CALL ZRMkdir(const char* path);

/* Returns a malloc'ed, NUL-terminated UTF-16 copy of text, or NULL for a null
 * text, invalid UTF-8 or a failed allocation. When units is not null, the
 * number of code units before the terminator is stored there (0 on failure). */
ZR_TOOL_API ZRUtf16Unit* ZR_TOOL_CALL ZRUtf82Unicode(const char* text, int* units);

#ifdef __cplusplus
}
#endif

#endif /* ZR_TOOL_H */
