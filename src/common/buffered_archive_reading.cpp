// buffered_archive_reading.cpp -- archives read through a buffer that absorbs the archive library's seeks.
//
// minizip reads each central record, and each local header it checks, with
// a seek and a few small reads: on a stdio stream every seek moves the file
// position (one lseek) and drops what stdio had read ahead, about a dozen
// calls per entry. Here the bytes come from one window of the file; a seek
// only moves the position, and a read inside the window costs no system
// call. Reads as large as the window go straight to the file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "src/common/archive_file.h"

namespace zrvarn {

namespace {

constexpr size_t kWindowSize = 64 * 1024;

struct BufferedReader {
  zlib_filefunc64_def stdio;  // the archive library's own stdio hooks, for the real I/O
  voidpf stream = nullptr;    // the FILE* from ZRfopen
  std::unique_ptr<unsigned char[]> window;
  ZPOS64_T base = 0;          // file offset of window[0]
  size_t length = 0;          // bytes held in the window
  ZPOS64_T position = 0;      // position as the archive library sees it
  ZPOS64_T filePosition = 0;  // where the stream stands
  bool failed = false;

  bool SeekFile(ZPOS64_T offset) {
    if (filePosition == offset) return true;
    if (stdio.zseek64_file(stdio.opaque, stream, offset, ZLIB_FILEFUNC_SEEK_SET) != 0) {
      failed = true;
      return false;
    }
    filePosition = offset;
    return true;
  }

  // Reads up to size bytes at position from the file into out.
  uLong ReadFile(void* out, uLong size) {
    if (!SeekFile(position)) return 0;
    const uLong got = stdio.zread_file(stdio.opaque, stream, out, size);
    filePosition += got;
    if (got < size && stdio.zerror_file(stdio.opaque, stream) != 0) failed = true;
    return got;
  }
};

BufferedReader* Of(voidpf stream) { return static_cast<BufferedReader*>(stream); }

voidpf ZCALLBACK OpenBufferedReader(voidpf opaque, const void* filename, int mode) {
  const char* stdioMode = ArchiveOpenMode(mode);
  if (filename == nullptr || stdioMode == nullptr || std::strcmp(stdioMode, "rb") != 0) return nullptr;
  std::unique_ptr<BufferedReader> reader(new (std::nothrow) BufferedReader);
  if (!reader) return nullptr;
  reader->window.reset(new (std::nothrow) unsigned char[kWindowSize]);
  if (!reader->window) return nullptr;
  FILE* file = static_cast<FILE*>(OpenArchiveFile(opaque, filename, mode));
  if (file == nullptr) return nullptr;
  // The stream's own buffer would only copy the bytes once more.
  std::setvbuf(file, nullptr, _IONBF, 0);
  fill_fopen64_filefunc(&reader->stdio);
  reader->stream = file;
  return reader.release();
}

uLong ZCALLBACK ReadBufferedReader(voidpf, voidpf stream, void* data, uLong size) {
  BufferedReader& r = *Of(stream);
  unsigned char* out = static_cast<unsigned char*>(data);
  uLong given = 0;
  while (given < size) {
    if (r.position >= r.base && r.position < r.base + r.length) {
      const size_t offset = static_cast<size_t>(r.position - r.base);
      const size_t count = static_cast<size_t>(std::min<ZPOS64_T>(size - given, r.length - offset));
      std::memcpy(out + given, r.window.get() + offset, count);
      given += static_cast<uLong>(count);
      r.position += count;
      continue;
    }
    if (size - given >= kWindowSize) {
      const uLong got = r.ReadFile(out + given, size - given);
      given += got;
      r.position += got;
      break;
    }
    r.length = 0;
    r.base = r.position;
    const uLong got = r.ReadFile(r.window.get(), static_cast<uLong>(kWindowSize));
    r.length = got;
    if (got == 0) break;
  }
  return given;
}

uLong ZCALLBACK WriteBufferedReader(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellBufferedReader(voidpf, voidpf stream) { return Of(stream)->position; }

long ZCALLBACK SeekBufferedReader(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  BufferedReader& r = *Of(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      r.position = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      r.position += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END: {
      // The file's size is asked of the file itself.
      if (r.stdio.zseek64_file(r.stdio.opaque, r.stream, offset, ZLIB_FILEFUNC_SEEK_END) != 0) return -1;
      const ZPOS64_T at = r.stdio.ztell64_file(r.stdio.opaque, r.stream);
      if (at == static_cast<ZPOS64_T>(-1)) return -1;
      r.position = r.filePosition = at;
      return 0;
    }
    default:
      return -1;
  }
}

int ZCALLBACK CloseBufferedReader(voidpf, voidpf stream) {
  std::unique_ptr<BufferedReader> r(Of(stream));
  return r->stdio.zclose_file(r->stdio.opaque, r->stream);
}

int ZCALLBACK ErrorBufferedReader(voidpf, voidpf stream) {
  BufferedReader& r = *Of(stream);
  return r.failed || r.stdio.zerror_file(r.stdio.opaque, r.stream) != 0 ? 1 : 0;
}

}  // namespace

zlib_filefunc64_def ArchiveReadDefinition() {
  zlib_filefunc64_def definition;
  fill_fopen64_filefunc(&definition);
  definition.zopen64_file = OpenBufferedReader;
  definition.zread_file = ReadBufferedReader;
  definition.zwrite_file = WriteBufferedReader;
  definition.ztell64_file = TellBufferedReader;
  definition.zseek64_file = SeekBufferedReader;
  definition.zclose_file = CloseBufferedReader;
  definition.zerror_file = ErrorBufferedReader;
  return definition;
}

}  // namespace zrvarn
