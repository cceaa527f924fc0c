// liblzma_stream.cpp -- lzma_code in the decoder loop, and liblzma's results as decode statuses.
#include "liblzma_stream.h"

#include <cstdint>

namespace zrvarn::decoding {
namespace {

void* LzmaAllocate(void* opaque, size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return static_cast<DecoderMemory*>(opaque)->Allocate(count * size);
}

void LzmaRelease(void* opaque, void* block) { static_cast<DecoderMemory*>(opaque)->Release(block); }

}  // namespace

LiblzmaStream::LiblzmaStream(MemoryShare share) : memory_(share) {
  allocator_.alloc = LzmaAllocate;
  allocator_.free = LzmaRelease;
  allocator_.opaque = &memory_;
  stream_.allocator = &allocator_;
}

LiblzmaStream::~LiblzmaStream() { lzma_end(&stream_); }

DecodeStatus LiblzmaStream::Status(lzma_ret code) const {
  switch (code) {
    case LZMA_OK:
    case LZMA_BUF_ERROR:  // no progress this time; the caller decides whether more can come
      return DecodeStatus::kProgress;
    case LZMA_STREAM_END:
      return DecodeStatus::kEnd;
    case LZMA_MEM_ERROR:
      return memory_.MemoryFailure();
    case LZMA_MEMLIMIT_ERROR:  // a dictionary larger than kMemoryLimit allows
    case LZMA_OPTIONS_ERROR:   // a filter or option liblzma does not decode
      return DecodeStatus::kUnsupported;
    default:  // LZMA_FORMAT_ERROR, LZMA_DATA_ERROR, LZMA_PROG_ERROR
      return DecodeStatus::kDamaged;
  }
}

DecodeStatus LiblzmaStream::Code(DecodeBuffers& buffers) {
  stream_.next_in = buffers.in;
  stream_.avail_in = buffers.inSize;
  stream_.next_out = buffers.out;
  stream_.avail_out = buffers.outSize;
  // lzma_code runs until the input is used up, the output is full or the data end.
  const lzma_ret code = lzma_code(&stream_, LZMA_RUN);
  const size_t taken = buffers.inSize - stream_.avail_in;
  const size_t given = buffers.outSize - stream_.avail_out;
  buffers.Advance(taken, given);
  const DecodeStatus status = Status(code);
  // Nothing done although there is room, and no input to come: the data are
  // cut short. (A call that took the last bytes may still end on the next one.)
  if (status == DecodeStatus::kProgress && buffers.inputEnds && buffers.inSize == 0 && buffers.outSize > 0 &&
      taken == 0 && given == 0) {
    return DecodeStatus::kDamaged;
  }
  return status;
}

}  // namespace zrvarn::decoding
