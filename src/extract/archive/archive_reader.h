// archive_reader.h -- reads bytes at any offset of an archive file through a stream of its own.
//
// The entry step reads central records, local headers and entry data
// itself, through the same I/O definition (and so the same open hook) as the
// archive library, but not through the library's stream. Each reader opens
// its own stream on first use and keeps a window of the bytes it read last,
// so records and small entries that lie next to each other cost one read
// call between them; reads as large as the window go straight to the caller.
// A reader shares nothing: two readers of one archive may run on two threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <ioapi.h>

namespace zrvarn {

class ArchiveReader {
 public:
  // path: the archive's path as the open hook takes it (UTF-8).
  // windowSize: the bytes read at once for reads smaller than it.
  ArchiveReader(const zlib_filefunc64_def& definition, std::string path, size_t windowSize);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Copies the size bytes at offset into out. False when the file cannot be
  // opened or sought, fewer bytes are there, a read fails, or memory for the
  // window runs out.
  bool ReadAt(uint64_t offset, unsigned char* out, size_t size);

  // Opens the stream now (else the first read opens it), so that the open
  // hook runs on the calling thread, and allocates the window there too (a
  // worker's would else come from its thread's heap arena); true when both
  // are there.
  bool Open();

  // True when the last read or Open failed for want of memory for the
  // window, rather than of the file: the entry then fails for memory.
  bool outOfMemory() const { return outOfMemory_; }

 private:
  // The stream alone, as Open.
  bool OpenStream();
  // Reads size bytes at offset into out, as many as there are; -1 on failure.
  long long ReadFromFile(uint64_t offset, unsigned char* out, size_t size);

  zlib_filefunc64_def definition_;
  std::string path_;
  voidpf stream_ = nullptr;
  bool openFailed_ = false;
  bool outOfMemory_ = false;
  // The stream's position when known (after a whole read), to spare seeks.
  bool positionKnown_ = false;
  uint64_t position_ = 0;

  size_t windowCapacity_;
  std::unique_ptr<unsigned char[]> window_;
  uint64_t windowStart_ = 0;
  size_t windowSize_ = 0;
};

}  // namespace zrvarn
