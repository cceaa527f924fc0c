// archive_reader.cpp -- reads of an archive file through a window, by offset, through an I/O definition.
#include "archive_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace zrvarn {

// Serves byte ranges at any offset from a window of bytes kept from an earlier read, and goes to
// the stream through the definition's hooks only for what the window lacks. Read refills the
// window or, for large requests, has ReadFromFile write straight into the caller's buffer.
// ReadFromFile and SeekFromEnd share the tracked stream position, which spares a seek when one
// read follows on from another.
ArchiveReader::ArchiveReader(const zlib_filefunc64_def& definition, std::string path, size_t windowSize)
    : definition_(definition), path_(std::move(path)), windowCapacity_(windowSize) {}

ArchiveReader::ArchiveReader(const zlib_filefunc64_def& definition, voidpf stream, size_t windowSize)
    : definition_(definition), stream_(stream), positionKnown_(true), windowCapacity_(windowSize) {}

ArchiveReader::~ArchiveReader() { Close(); }

int ArchiveReader::Close() {
  if (stream_ == nullptr) return 0;
  voidpf stream = stream_;
  // Emptied before the hook runs, so a second Close, or the destructor after it, does not close
  // the stream twice.
  stream_ = nullptr;
  openFailed_ = true;  // closed for good
  positionKnown_ = false;
  return definition_.zclose_file(definition_.opaque, stream);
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
  // A failed open is remembered, so later reads fail at once instead of trying the path again.
  openFailed_ = stream_ == nullptr;
  // A stream opened for reading stands at the file's start.
  positionKnown_ = stream_ != nullptr;
  position_ = 0;
  return stream_ != nullptr;
}

bool ArchiveReader::failed() const {
  return failed_ || (stream_ != nullptr && definition_.zerror_file(definition_.opaque, stream_) != 0);
}

bool ArchiveReader::ReadFromFile(uint64_t offset, unsigned char* out, size_t size, size_t& got) {
  got = 0;
  if (!OpenStream()) return false;
  if (!positionKnown_ || position_ != offset) {
    positionKnown_ = false;
    if (definition_.zseek64_file(definition_.opaque, stream_, offset, ZLIB_FILEFUNC_SEEK_SET) != 0) {
      failed_ = true;
      return false;
    }
  }
  while (got < size) {
    // The hooks count in uLong, which is 32 bits on Windows.
    const uLong ask = static_cast<uLong>(std::min<size_t>(size - got, 1u << 30));
    const uLong read = definition_.zread_file(definition_.opaque, stream_, out + got, ask);
    got += read;
    // A short read is the end of the file or an error; the error hook below tells them apart. For
    // 2.5 GiB the asks are 1, 1 and 0.5 GiB.
    if (read < ask) break;
  }
  if (definition_.zerror_file(definition_.opaque, stream_) != 0) {
    failed_ = true;
    positionKnown_ = false;
    return false;
  }
  position_ = offset + got;
  positionKnown_ = true;
  return true;
}

bool ArchiveReader::SeekFromEnd(uint64_t offset, uint64_t& at) {
  if (!OpenStream()) return false;
  positionKnown_ = false;
  if (definition_.zseek64_file(definition_.opaque, stream_, offset, ZLIB_FILEFUNC_SEEK_END) != 0) return false;
  const ZPOS64_T told = definition_.ztell64_file(definition_.opaque, stream_);
  if (told == static_cast<ZPOS64_T>(-1)) return false;
  at = position_ = told;
  positionKnown_ = true;
  return true;
}

size_t ArchiveReader::Read(uint64_t offset, unsigned char* out, size_t size, bool& whole) {
  outOfMemory_ = false;
  size_t given = 0;
  while (given < size) {
    const uint64_t at = offset + given;
    // The first test keeps the unsigned subtraction from wrapping. With a window of 500 bytes at
    // 1000, a read of 300 at 1400 copies 100 here, then goes round again at 1500 for the other
    // 200.
    if (at >= windowStart_ && at - windowStart_ < windowSize_) {
      const size_t from = static_cast<size_t>(at - windowStart_);
      const size_t count = std::min(size - given, windowSize_ - from);
      std::memcpy(out + given, window_.get() + from, count);
      given += count;
      continue;
    }
    if (size - given >= windowCapacity_) {
      size_t got = 0;
      whole = ReadFromFile(at, out + given, size - given, got);
      given += got;
      break;
    }
    if (!window_) {
      window_.reset(new (std::nothrow) unsigned char[windowCapacity_]);
      if (!window_) {
        outOfMemory_ = true;
        whole = false;
        break;
      }
    }
    // The buffer is about to be overwritten, so the window counts as empty until a read succeeds;
    // otherwise a failed one would leave the old offsets over new bytes.
    windowSize_ = 0;
    size_t got = 0;
    whole = ReadFromFile(at, window_.get(), windowCapacity_, got);
    // No bytes without an error is the end of the file: whole stays true and the returned count is
    // short.
    if (!whole || got == 0) break;
    windowStart_ = at;
    windowSize_ = got;
  }
  return given;
}

}  // namespace zrvarn
