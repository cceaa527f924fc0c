// archive_reader.cpp -- random-access reads of an archive file through the archive I/O definition.
#include "archive_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace zrvarn {

// Serves reads at any offset from a window of recently read bytes, and calls the I/O hooks when a
// request does not lie wholly inside it. ReadAt chooses between the window, a direct read and a
// refill; ReadFromFile does the latter two on a stream that OpenStream opens once. A failed open
// is remembered and not tried again.
ArchiveReader::ArchiveReader(const zlib_filefunc64_def& definition, std::string path, size_t windowSize)
    : definition_(definition), path_(std::move(path)), windowCapacity_(windowSize) {}

ArchiveReader::~ArchiveReader() {
  if (stream_ != nullptr) definition_.zclose_file(definition_.opaque, stream_);
}

bool ArchiveReader::Open() {
  outOfMemory_ = false;
  if (!window_) {
    window_.reset(new (std::nothrow) unsigned char[windowCapacity_]);
    if (!window_) {
      outOfMemory_ = true;
      return false;
    }
  }
  return OpenStream();
}

bool ArchiveReader::OpenStream() {
  if (stream_ != nullptr) return true;
  if (openFailed_) return false;
  stream_ = definition_.zopen64_file(definition_.opaque, path_.c_str(),
                                     ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  openFailed_ = stream_ == nullptr;
  return stream_ != nullptr;
}

long long ArchiveReader::ReadFromFile(uint64_t offset, unsigned char* out, size_t size) {
  if (!OpenStream()) return -1;
  if (!positionKnown_ || position_ != offset) {
    // Forgotten first, because a failed seek leaves the stream at an unknown place.
    positionKnown_ = false;
    if (definition_.zseek64_file(definition_.opaque, stream_, offset, ZLIB_FILEFUNC_SEEK_SET) != 0) return -1;
  }
  size_t got = 0;
  while (got < size) {
    // The hooks count in uLong, which is 32 bits on Windows.
    const uLong ask = static_cast<uLong>(std::min<size_t>(size - got, 1u << 30));
    const uLong read = definition_.zread_file(definition_.opaque, stream_, out + got, ask);
    got += read;
    if (read < ask) break;
  }
  // A short read may be the file's end or a failure; only the hook's error state tells them apart.
  if (definition_.zerror_file(definition_.opaque, stream_) != 0) {
    positionKnown_ = false;
    return -1;
  }
  position_ = offset + got;
  positionKnown_ = true;
  return static_cast<long long>(got);
}

bool ArchiveReader::ReadAt(uint64_t offset, unsigned char* out, size_t size) {
  outOfMemory_ = false;
  if (size == 0) return true;
  // Written with subtractions so that no sum can overflow. With 500 bytes from offset 1000, 100
  // bytes at 1400 fit exactly, while at 1401 they miss.
  if (offset >= windowStart_ && offset - windowStart_ <= windowSize_ && size <= windowSize_ - (offset - windowStart_)) {
    std::memcpy(out, window_.get() + (offset - windowStart_), size);
    return true;
  }
  // A direct read leaves the window and its contents as they were.
  if (size >= windowCapacity_) {
    const long long got = ReadFromFile(offset, out, size);
    return got >= 0 && static_cast<size_t>(got) == size;
  }
  if (!window_) {
    window_.reset(new (std::nothrow) unsigned char[windowCapacity_]);
    if (!window_) {
      outOfMemory_ = true;
      return false;
    }
  }
  // Emptied before the refill, since a read that fails may already have overwritten part of the
  // buffer.
  windowSize_ = 0;
  const long long got = ReadFromFile(offset, window_.get(), windowCapacity_);
  if (got < 0) return false;
  windowStart_ = offset;
  windowSize_ = static_cast<size_t>(got);
  // Near the file's end the window may come up short; what was read stays usable for smaller
  // requests.
  if (windowSize_ < size) return false;
  std::memcpy(out, window_.get(), size);
  return true;
}

}  // namespace zrvarn
