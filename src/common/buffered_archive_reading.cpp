// buffered_archive_reading.cpp -- archives read through a buffer that absorbs the archive library's seeks.
//
// minizip reads each central record, and each local header it checks, with
// a seek and a few small reads: on a stdio stream every seek moves the file
// position (one lseek) and drops what stdio had read ahead, about a dozen
// calls per entry. Here the bytes come from one window of the file; a seek
// only moves the position, and a read inside the window costs no system
// call. Reads as large as the window go straight to the file. The window is
// an ArchiveReader's; these hooks keep the position the library sees.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "src/common/archive_file.h"
#include "src/common/archive_reader.h"

namespace zrvarn {

namespace {

constexpr size_t kWindowSize = 64 * 1024;

// The reader over the stream, and the position the archive library sees.
struct BufferedReader {
  BufferedReader(const zlib_filefunc64_def& stdio, voidpf file) : reader(stdio, file, kWindowSize) {}
  ArchiveReader reader;
  ZPOS64_T position = 0;
};

BufferedReader* Of(voidpf stream) { return static_cast<BufferedReader*>(stream); }

voidpf ZCALLBACK OpenBufferedReader(voidpf opaque, const void* filename, int mode) {
  const char* stdioMode = ArchiveOpenMode(mode);
  if (filename == nullptr || stdioMode == nullptr || std::strcmp(stdioMode, "rb") != 0) return nullptr;
  FILE* file = static_cast<FILE*>(OpenArchiveFile(opaque, filename, mode));
  if (file == nullptr) return nullptr;
  // The stream's own buffer would only copy the bytes once more.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // The archive library's own stdio hooks do the real I/O.
  zlib_filefunc64_def stdio;
  fill_fopen64_filefunc(&stdio);
  std::unique_ptr<BufferedReader> buffered(new (std::nothrow) BufferedReader(stdio, file));
  if (!buffered) {
    stdio.zclose_file(stdio.opaque, file);
    return nullptr;
  }
  if (!buffered->reader.Open()) return nullptr;  // the window, here
  return buffered.release();
}

uLong ZCALLBACK ReadBufferedReader(voidpf, voidpf stream, void* data, uLong size) {
  BufferedReader& r = *Of(stream);
  const size_t got = r.reader.ReadSome(r.position, static_cast<unsigned char*>(data), size);
  r.position += got;
  return static_cast<uLong>(got);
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
      uint64_t at = 0;
      if (!r.reader.SeekFromEnd(offset, at)) return -1;
      r.position = at;
      return 0;
    }
    default:
      return -1;
  }
}

int ZCALLBACK CloseBufferedReader(voidpf, voidpf stream) {
  std::unique_ptr<BufferedReader> r(Of(stream));
  return r->reader.Close();
}

int ZCALLBACK ErrorBufferedReader(voidpf, voidpf stream) { return Of(stream)->reader.failed() ? 1 : 0; }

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
