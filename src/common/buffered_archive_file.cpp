// buffered_archive_file.cpp -- archives written through a buffer that absorbs the archive library's seeks.
//
// minizip writes a local header field by field, the entry's data in 64 KiB
// blocks, then seeks back to the header to fill in the CRC-32 and the sizes
// and seeks to the end again. On a stdio stream each of those seeks flushes
// the stream and moves the file position: two lseek and two write calls per
// entry. Here the bytes collect in one buffer; a seek inside it only moves the
// position in the buffer, and the seek back to the end writes the whole entry
// with one call. Only an entry of 64 KiB or more still seeks in the file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "src/common/archive_file.h"
#include "src/boundary/tool_library.h"

namespace zrvarn {

namespace {

// Holds an entry's local header, its data when they are shorter than one of
// minizip's 64 KiB blocks, and the patch of the header.
constexpr size_t kBufferSize = 128 * 1024;
// minizip's full blocks, which are written through.
constexpr uLong kDirectWriteSize = 64 * 1024;

struct BufferedArchive {
  zlib_filefunc64_def stdio;  // the archive library's own stdio hooks, for the real I/O
  voidpf stream = nullptr;    // the FILE* from ZRfopen
  std::unique_ptr<unsigned char[]> buffer;
  ZPOS64_T base = 0;          // file offset of buffer[0]
  size_t length = 0;          // bytes held in the buffer
  ZPOS64_T position = 0;      // position as the archive library sees it
  ZPOS64_T end = 0;           // size of the file as written so far
  ZPOS64_T filePosition = 0;  // where the stream stands
  bool failed = false;

  // Writes the buffered bytes where they belong; the buffer then starts at position.
  bool Flush() {
    if (failed) return false;
    if (length > 0) {
      if (filePosition != base && stdio.zseek64_file(stdio.opaque, stream, base, ZLIB_FILEFUNC_SEEK_SET) != 0) {
        failed = true;
        return false;
      }
      filePosition = base;
      const uLong written = stdio.zwrite_file(stdio.opaque, stream, buffer.get(), static_cast<uLong>(length));
      filePosition += written;
      // An unbuffered stream may count bytes its device refused: trust the error indicator too.
      if (written != length || stdio.zerror_file(stdio.opaque, stream) != 0) {
        failed = true;
        return false;
      }
    }
    base = position;
    length = 0;
    return true;
  }

  bool InBuffer(ZPOS64_T offset) const { return offset >= base && offset <= base + length; }
};

BufferedArchive* Of(voidpf stream) { return static_cast<BufferedArchive*>(stream); }

voidpf ZCALLBACK OpenBuffered(voidpf opaque, const void* filename, int mode) {
  const char* stdioMode = ArchiveOpenMode(mode);
  if (filename == nullptr || stdioMode == nullptr || std::strcmp(stdioMode, "wb") != 0) return nullptr;
  std::unique_ptr<BufferedArchive> archive(new (std::nothrow) BufferedArchive);
  if (!archive) return nullptr;
  archive->buffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
  if (!archive->buffer) return nullptr;
  FILE* file = static_cast<FILE*>(OpenArchiveFile(opaque, filename, mode));
  if (file == nullptr) return nullptr;
  // The stream's own buffer would only copy the bytes once more.
  std::setvbuf(file, nullptr, _IONBF, 0);
  fill_fopen64_filefunc(&archive->stdio);
  archive->stream = file;
  return archive.release();
}

uLong ZCALLBACK WriteBuffered(voidpf, voidpf stream, const void* data, uLong size) {
  BufferedArchive& a = *Of(stream);
  if (a.failed) return 0;
  if (!a.InBuffer(a.position) && !a.Flush()) return 0;
  if (size >= kDirectWriteSize) {
    // A full block of entry data goes to the file at once, as it did through
    // stdio, so a full disk fails the archive library's call that wrote it.
    if (!a.Flush()) return 0;
    if (a.filePosition != a.position &&
        a.stdio.zseek64_file(a.stdio.opaque, a.stream, a.position, ZLIB_FILEFUNC_SEEK_SET) != 0) {
      a.failed = true;
      return 0;
    }
    const uLong written = a.stdio.zwrite_file(a.stdio.opaque, a.stream, data, size);
    a.position += written;
    a.filePosition = a.base = a.position;
    if (a.position > a.end) a.end = a.position;
    if (written != size || a.stdio.zerror_file(a.stdio.opaque, a.stream) != 0) {
      a.failed = true;
      return 0;
    }
    return written;
  }
  size_t offset = static_cast<size_t>(a.position - a.base);
  if (offset + size > kBufferSize) {
    if (!a.Flush()) return 0;
    offset = 0;
  }
  std::memcpy(a.buffer.get() + offset, data, size);
  if (offset + size > a.length) a.length = offset + size;
  a.position += size;
  if (a.position > a.end) a.end = a.position;
  return size;
}

uLong ZCALLBACK ReadBuffered(voidpf, voidpf stream, void* data, uLong size) {
  BufferedArchive& a = *Of(stream);
  if (!a.Flush()) return 0;
  if (a.filePosition != a.position &&
      a.stdio.zseek64_file(a.stdio.opaque, a.stream, a.position, ZLIB_FILEFUNC_SEEK_SET) != 0) {
    return 0;
  }
  const uLong got = a.stdio.zread_file(a.stdio.opaque, a.stream, data, size);
  a.position += got;
  a.filePosition = a.base = a.position;
  return got;
}

ZPOS64_T ZCALLBACK TellBuffered(voidpf, voidpf stream) { return Of(stream)->position; }

long ZCALLBACK SeekBuffered(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  BufferedArchive& a = *Of(stream);
  ZPOS64_T target;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = a.position + offset; break;
    case ZLIB_FILEFUNC_SEEK_END: target = a.end + offset; break;
    default: return -1;
  }
  if (a.failed) return -1;
  if (a.InBuffer(target)) {
    a.position = target;
    // Back at the end after a patch: the entry is complete, write it.
    if (target == a.end && a.length > 0 && !a.Flush()) return -1;
    return 0;
  }
  if (!a.Flush()) return -1;
  a.position = a.base = target;
  return 0;
}

int ZCALLBACK CloseBuffered(voidpf, voidpf stream) {
  std::unique_ptr<BufferedArchive> a(Of(stream));
  const bool flushed = a->Flush();
  const int closed = a->stdio.zclose_file(a->stdio.opaque, a->stream);
  return flushed && closed == 0 ? 0 : -1;
}

int ZCALLBACK ErrorBuffered(voidpf, voidpf stream) {
  BufferedArchive& a = *Of(stream);
  return a.failed || a.stdio.zerror_file(a.stdio.opaque, a.stream) != 0 ? 1 : 0;
}

}  // namespace

zlib_filefunc64_def ArchiveWriteDefinition() {
  zlib_filefunc64_def definition;
  fill_fopen64_filefunc(&definition);
  definition.zopen64_file = OpenBuffered;
  definition.zread_file = ReadBuffered;
  definition.zwrite_file = WriteBuffered;
  definition.ztell64_file = TellBuffered;
  definition.zseek64_file = SeekBuffered;
  definition.zclose_file = CloseBuffered;
  definition.zerror_file = ErrorBuffered;
  return definition;
}

}  // namespace zrvarn
