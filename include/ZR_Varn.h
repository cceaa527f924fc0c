/* ZR_Varn.h -- pack a directory tree into an EPUB or ZIP file, extract a ZIP below a directory.
 *
 * Plain C, usable from C and C++. Every path is a NUL-terminated UTF-8 string
 * and is only read. The three working functions return 0 on success and -1 on
 * failure; their diagnostics are printed as lines on the process's standard
 * output. The library keeps no state between calls and needs no initialisation
 * or clean-up; calls on different files may run concurrently.
 */
#ifndef ZR_VARN_H
#define ZR_VARN_H

#if defined(_WIN32)
/* The library is a 32-bit DLL whose exports use the caller-cleans-up
 * convention, whatever the host compiler's default is. */
#  define ZR_VARN_CALL __cdecl
#  define ZR_VARN_API
#else
#  define ZR_VARN_CALL
#  if defined(ZR_VARN_BUILDING) && defined(__GNUC__)
#    define ZR_VARN_API __attribute__((visibility("default")))
#  else
#    define ZR_VARN_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Packs the tree below srcDir into a new EPUB container at epubPath.
 * The first entry is srcDir's "mimetype" file, stored uncompressed (its content
 * is neither supplied nor checked); every other file follows, deflated at
 * level 9, under its path relative to srcDir with "/" separators. Directories
 * never become entries. The archive is written under a temporary name beside
 * epubPath and moved over it at the end, so an existing file there is replaced
 * only by a whole archive, and readers never see a half-written one.
 * Returns 0, or -1 when srcDir is missing, the target cannot be created, a
 * file cannot be read, or writing the archive fails. After a failure an
 * existing file at epubPath keeps its bytes; where there was none, epubPath
 * is a finished archive holding what was added. No temporary file remains. */
ZR_VARN_API int ZR_VARN_CALL ZR_CreateEpubFromDir(const char* srcDir, const char* epubPath);

/* Packs the tree below srcDir into a new ZIP archive at zipPath, every file
 * deflated at level 9, as ZR_CreateEpubFromDir does without the mimetype rule.
 * Returns 0 or -1 as ZR_CreateEpubFromDir does. */
ZR_VARN_API int ZR_VARN_CALL ZR_CreateZipFromDir(const char* srcDir, const char* zipPath);

/* Extracts every entry of the ZIP archive at zipPath below destDir.
 * destDir is a plain text prefix of every output path: nothing is inserted
 * between it and an entry name, so pass it with a trailing separator
 * ("out/", or "out\\" on Windows). Missing directories are made, existing
 * files are replaced, and entries whose names are unsafe (empty, leading
 * outside destDir, or on Windows naming a device or holding a part that ends
 * in a dot or a blank) are skipped with a message. Returns 0 when every entry
 * was extracted whole and correct, -1 otherwise (missing or unreadable archive,
 * damaged or unsupported entry, unsafe name, a file that could not be written). */
ZR_VARN_API int ZR_VARN_CALL ZR_UnzipFileFromDir(const char* zipPath, const char* destDir);

/* Returns a newly allocated copy of the library's one-line copyright notice,
 * or NULL when memory runs out. The caller owns the copy and releases it with
 * free() of the C runtime the library uses (msvcrt.dll on Windows). */
ZR_VARN_API char* ZR_VARN_CALL GetVarnCopyright(void);

#ifdef __cplusplus
}
#endif

#endif /* ZR_VARN_H */
