// archive_reader.h -- reads bytes at any offset of an archive file through a window of its own.
//
// Every read of an archive goes through one of these: the archive library's
// own (the read definition's hooks are a thin layer over a reader, with a
// position of their own) and the entry step's reads of central records,
// local headers and entry data, each through a stream of its own. A reader
// keeps a window of the bytes it read last, so records and small entries
// that lie next to each other cost one read call between them, and a seek
// costs nothing until bytes outside the window are asked for; reads as large
// as the window go straight to the caller. A reader shares nothing: two
// readers of one archive may run on two threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <ioapi.h>

namespace zrvarn {

class ArchiveReader {
 public:
  // path: the archive's path as the definition's open hook takes it (UTF-8);
  // the stream is opened on first use, or by Open.
  // windowSize: the bytes read at once for reads smaller than it.
  ArchiveReader(const zlib_filefunc64_def& definition, std::string path, size_t windowSize);
  // A stream already opened through definition's hooks, standing at its
  // start; the reader closes it.
  ArchiveReader(const zlib_filefunc64_def& definition, voidpf stream, size_t windowSize);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Copies the size bytes at offset into out. False when the file cannot be
  // opened or sought, fewer bytes are there, a read fails, or memory for the
  // window runs out.
  bool ReadAt(uint64_t offset, unsigned char* out, size_t size) {
    if (CopyFromWindow(offset, out, size)) return true;
    bool whole = true;
    return Read(offset, out, size, whole) == size && whole;
  }

  // Copies up to size bytes at offset into out: as many as the file holds
  // there, fewer when a read fails (failed() then tells).
  size_t ReadSome(uint64_t offset, unsigned char* out, size_t size) {
    if (CopyFromWindow(offset, out, size)) return size;
    bool whole = true;
    return Read(offset, out, size, whole);
  }

  // Seeks the stream to offset bytes from the end of the file and gives the
  // offset it stands at then from the start in at: the file's size is asked
  // of the file. False when the stream cannot be opened, sought or told.
  bool SeekFromEnd(uint64_t offset, uint64_t& at);

  // Opens the stream now (else the first read opens it), so that the open
  // hook runs on the calling thread, and allocates the window there too (a
  // worker's would else come from its thread's heap arena); true when both
  // are there.
  bool Open();

  // Closes the stream; the close hook's result (0 with none open).
  int Close();

  // True when the last read or Open failed for want of memory for the
  // window, rather than of the file: the entry then fails for memory.
  bool outOfMemory() const { return outOfMemory_; }

  // True when a seek or read of the file failed since it was opened, or its
  // stream says so.
  bool failed() const;

 private:
  // Copies the size bytes at offset into out when the window holds them all
  // (the most reads: records and headers next to the last ones).
  bool CopyFromWindow(uint64_t offset, unsigned char* out, size_t size) {
    if (offset < windowStart_ || offset - windowStart_ > windowSize_ || size > windowSize_ - (offset - windowStart_)) {
      return false;
    }
    outOfMemory_ = false;
    if (size != 0) std::memcpy(out, window_.get() + (offset - windowStart_), size);
    return true;
  }
  // The stream alone, as Open.
  bool OpenStream();
  // Copies up to size bytes at offset into out, from the window where they
  // are in it; whole turns false when a read of the file fails or memory for
  // the window runs out.
  size_t Read(uint64_t offset, unsigned char* out, size_t size, bool& whole);
  // Reads up to size bytes at offset from the file into out, in one or more
  // calls of the read hook; false (with what was read in got) when the
  // stream cannot be opened or sought or reports an error.
  bool ReadFromFile(uint64_t offset, unsigned char* out, size_t size, size_t& got);

  zlib_filefunc64_def definition_;
  std::string path_;
  voidpf stream_ = nullptr;
  bool openFailed_ = false;
  bool outOfMemory_ = false;
  bool failed_ = false;
  // The stream's position when known (after a whole read), to spare seeks.
  bool positionKnown_ = false;
  uint64_t position_ = 0;

  size_t windowCapacity_;
  std::unique_ptr<unsigned char[]> window_;
  uint64_t windowStart_ = 0;
  size_t windowSize_ = 0;
};

}  // namespace zrvarn
