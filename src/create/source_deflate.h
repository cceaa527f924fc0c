// source_deflate.h -- reading one source file and deflating it, on whichever thread runs it.
//
// Touches only the platform layer and zlib: no call of the host's tool
// library and no archive handle, so that worker threads may run it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deflater.h"
#include "src/platform/platform.h"

namespace zrvarn {

// The files a walk meets and skips instead of packing the archive into
// itself: the archive being written, and the target it will replace. Unknown
// ids match nothing.
struct OwnFiles {
  platform::FileId archive;
  platform::FileId replaced;
  bool Contain(const platform::FileId& id) const { return id == archive || id == replaced; }
};

// What became of one source.
struct SourceResult {
  enum class Kind {
    kPacked,      // read to its end
    kMissing,     // could not be opened: an entry with no data
    kReadFailed,  // a read failed: the entry holds the bytes read until then
    kSkipped,     // one of the archive's own files: no entry
    kAborted,     // the sink refused the data
    kNoMemory,    // an allocation failed
  };
  Kind kind = Kind::kPacked;
  int64_t sizeAtOpen = -1;  // set before the first compressed byte is handed on
  uint64_t uncompressed = 0;
  uint32_t crc = 0;
  int dataType = Z_BINARY;  // the deflate stream's text/binary verdict at the end
};

// Receives the compressed bytes of one source in order. dataType is the
// stream's verdict, final from the first byte on (zlib decides it with the
// first block). Returns false to stop the source.
class CompressedSink {
 public:
  virtual bool Take(const unsigned char* data, size_t size, int dataType) = 0;

 protected:
  ~CompressedSink() = default;
};

// Buffers a thread needs to deflate sources.
struct DeflateBuffers {
  static constexpr size_t kReadSize = 102400;
  static constexpr size_t kOutputSize = 256 * 1024;
  unsigned char read[kReadSize];
  unsigned char output[kOutputSize];
};

// Opens the file at path and deflates it into sink as one raw stream, as
// minizip deflates an entry: reads of 102400 bytes, each handed to deflate
// with Z_NO_FLUSH, then Z_FINISH. A file that cannot be opened gives the empty
// stream; so does a device (the listing's word for anything that is no
// regular file nor directory: a FIFO, a socket, a device), which is not
// opened at all, and anything that turns out no regular file once open. The
// archive's own files are skipped. result is filled as it goes (sizeAtOpen
// before the first Take call).
void DeflateSource(const char16_t* path, bool device, const OwnFiles& own, Deflater& deflater,
                   DeflateBuffers& buffers, CompressedSink& sink, SourceResult& result);

}  // namespace zrvarn
