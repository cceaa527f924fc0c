// archive_file.cpp -- the open hook through which archives are created and read.
#include "archive_file.h"

#include "src/boundary/tool_library.h"

namespace zrvarn {

const char* ArchiveOpenMode(int mode) {
  // Flags 11 (READ, WRITE and CREATE) mask to 3, not 1, so they fall through to "wb"; 5 (READ and
  // EXISTING) masks to 1 and gives "rb".
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) return "rb";
  if (mode & ZLIB_FILEFUNC_MODE_EXISTING) return "r+b";
  if (mode & ZLIB_FILEFUNC_MODE_CREATE) return "wb";
  return nullptr;
}

voidpf ZCALLBACK OpenArchiveFile(voidpf /*opaque*/, const void* filename, int mode) {
  const char* stdioMode = ArchiveOpenMode(mode);
  if (filename == nullptr || stdioMode == nullptr) return nullptr;
  return ZRfopen(static_cast<const char*>(filename), stdioMode);
}

zlib_filefunc64_def ArchiveFileDefinition() {
  zlib_filefunc64_def definition;
  fill_fopen64_filefunc(&definition);
  // Set after the fill, which would overwrite it; the remaining stdio hooks accept the FILE* that
  // OpenArchiveFile returns.
  definition.zopen64_file = OpenArchiveFile;
  return definition;
}

}  // namespace zrvarn
