// zstd_decoder.cpp -- method 93: one or more Zstandard frames through libzstd.
//
// Frames follow each other until the entry's data end; skippable frames are
// passed over. The window a frame claims is not refused by itself: the
// buffers libzstd takes for it (the window, or the frame's content size when
// that is smaller) are counted, and a frame that needs more than
// kMemoryLimit is unsupported.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_customMem: the counted allocator
#include <zstd.h>
#include <zstd_errors.h>

#include <new>

#include "decoder_memory.h"
#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

void* ZstdAllocate(void* opaque, size_t size) { return static_cast<DecoderMemory*>(opaque)->Allocate(size); }

void ZstdRelease(void* opaque, void* block) { static_cast<DecoderMemory*>(opaque)->Release(block); }

class ZstdDecoder final : public EntryDecoder {
 public:
  explicit ZstdDecoder(MemoryShare share) : memory_(share) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  bool Start() {
    context_ = ZSTD_createDCtx_advanced(ZSTD_customMem{ZstdAllocate, ZstdRelease, &memory_});
    if (context_ == nullptr) return false;
    // libzstd's own window limit (128 MiB) would refuse larger windows even
    // for small frames; the counted memory decides instead.
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    return !ZSTD_isError(bounds.error) &&
           !ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, bounds.upperBound));
  }

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    if (ended_) return DecodeStatus::kEnd;
    ZSTD_inBuffer in{buffers.in, buffers.inSize, 0};
    ZSTD_outBuffer out{buffers.out, buffers.outSize, 0};
    DecodeStatus status = DecodeStatus::kProgress;
    // ZSTD_decompressStream stops at the end of each frame: go on with the
    // next one while there is input and room.
    for (;;) {
      const size_t inBefore = in.pos;
      const size_t outBefore = out.pos;
      const size_t code = ZSTD_decompressStream(context_, &out, &in);
      if (ZSTD_isError(code)) {
        status = ErrorStatus(ZSTD_getErrorCode(code));
        break;
      }
      if (in.pos > inBefore) inFrame_ = true;
      if (code == 0) {
        // A frame ended and all its bytes are out.
        inFrame_ = false;
        sawFrame_ = true;
      }
      if (in.pos == in.size || out.pos == out.size) break;
      if (in.pos == inBefore && out.pos == outBefore) break;
    }
    buffers.Advance(in.pos, out.pos);
    if (status != DecodeStatus::kProgress) return status;
    if (buffers.inputEnds && buffers.inSize == 0) {
      // The data end: whole after one or more whole frames, else cut short
      // once a call with room for output does nothing.
      if (!inFrame_) {
        ended_ = sawFrame_;
        return sawFrame_ ? DecodeStatus::kEnd : DecodeStatus::kDamaged;
      }
      if (buffers.outSize > 0 && in.pos == 0 && out.pos == 0) return DecodeStatus::kDamaged;
    }
    return DecodeStatus::kProgress;
  }

 private:
  DecodeStatus ErrorStatus(ZSTD_ErrorCode error) const {
    switch (error) {
      case ZSTD_error_memory_allocation:
        return memory_.MemoryFailure();
      case ZSTD_error_frameParameter_windowTooLarge:
        return DecodeStatus::kUnsupported;
      case ZSTD_error_dictionary_wrong:  // the frame needs a dictionary of its writer's
        return DecodeStatus::kUnsupported;
      default:
        return DecodeStatus::kDamaged;
    }
  }

  DecoderMemory memory_;
  ZSTD_DCtx* context_ = nullptr;
  bool inFrame_ = false;   // some of a frame was taken and it has not ended
  bool sawFrame_ = false;  // at least one frame ended
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<EntryDecoder> MakeZstdDecoder(const EntryCoding&, MemoryShare share) {
  std::unique_ptr<ZstdDecoder> decoder(new (std::nothrow) ZstdDecoder(share));
  if (!decoder || !decoder->Start()) return nullptr;
  return decoder;
}

}  // namespace zrvarn::decoding
