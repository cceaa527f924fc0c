// deflater.cpp -- the reusable raw deflate stream.
#include "deflater.h"

#include <new>

namespace zrvarn {

namespace {
constexpr int kLevel = 9;
// Negative bits make zlib omit its header and checksum trailer, so DeflateSource computes the
// CRC-32 itself.
constexpr int kRawWindowBits = -MAX_WBITS;
constexpr int kMemoryLevel = 8;
}  // namespace

Deflater::Deflater() {
  if (deflateInit2(&stream_, kLevel, Z_DEFLATED, kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
}

Deflater::~Deflater() { deflateEnd(&stream_); }

z_stream& Deflater::Start() {
  // Also drops whatever an aborted source left unfinished; the input and output pointers are not
  // reset, so callers set them before deflate.
  deflateReset(&stream_);
  return stream_;
}

}  // namespace zrvarn
