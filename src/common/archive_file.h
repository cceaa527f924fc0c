// archive_file.h -- how the archive library reaches archive files: by UTF-8 path, through the tool library.
#pragma once

#include <ioapi.h>

namespace zrvarn {

// The stdio mode for the archive library's open flags (ZLIB_FILEFUNC_MODE_*):
// "rb" when exactly READ of the two low bits is set, else "r+b" for EXISTING,
// else "wb" for CREATE, else null (no mode).
const char* ArchiveOpenMode(int mode);

// The open hook: opens filename (UTF-8) with ZRfopen in the mode chosen by
// ArchiveOpenMode. Null for a null name or no mode, without calling ZRfopen.
voidpf ZCALLBACK OpenArchiveFile(voidpf opaque, const void* filename, int mode);

// The archive library's stdio hooks with OpenArchiveFile in the open slot.
zlib_filefunc64_def ArchiveFileDefinition();

// The definition for creating archives: the file is opened as OpenArchiveFile
// opens it (create mode only), and written through a buffer of our own. Seeks
// within the buffered bytes move no file position, so the archive library's
// patch of a local header after the entry's data costs no system call; a seek
// that returns to the end of the file writes the buffer out, so an entry's
// bytes reach the file, and a full disk shows, when the entry is closed.
zlib_filefunc64_def ArchiveWriteDefinition();

// The definition for reading archives: the file is opened as OpenArchiveFile
// opens it (read mode only) and read through a 64 KiB window of our own.
// Seeks only move the position (one to the end asks the file for its size),
// and reads inside the window cost no system call, so walking the central
// directory takes one read per window rather than a seek and reads per record.
zlib_filefunc64_def ArchiveReadDefinition();

}  // namespace zrvarn
