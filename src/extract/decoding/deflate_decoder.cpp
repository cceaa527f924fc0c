// deflate_decoder.cpp -- method 8: raw deflate data through ISA-L's inflate, or zlib's.
//
// The native build inflates through ISA-L (isal_inflate), whose x86 code runs
// about twice as fast as zlib's inflate. The Windows DLL keeps zlib's: the
// part of ISA-L that cross-builds, its portable C code, is slower than zlib
// there. Both decode exactly deflate (32 KiB window, no Deflate64).
#if ZR_VARN_WITH_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "decoder_memory.h"
#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

#if ZR_VARN_WITH_ISAL

class DeflateDecoder final : public EntryDecoder {
 public:
  DeflateDecoder() = default;
  ~DeflateDecoder() override { memory_.Release(state_); }
  DeflateDecoder(const DeflateDecoder&) = delete;
  DeflateDecoder& operator=(const DeflateDecoder&) = delete;

  // False when there is no memory for the state. ISA-L's state holds its
  // decoding tables and the history window itself (about 90 KiB); it comes
  // from the decoder's counted memory like the other libraries' state.
  bool Start() {
    state_ = static_cast<inflate_state*>(memory_.Allocate(sizeof(inflate_state)));
    if (state_ == nullptr) return false;
    isal_inflate_init(state_);
    state_->crc_flag = ISAL_DEFLATE;  // raw deflate, no checksum: the entry step checks the CRC-32
    state_->hist_bits = 0;            // the full 32 KiB window
    return true;
  }

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    if (ended_) return DecodeStatus::kEnd;
    // ISA-L counts in uint32_t: hand over at most UINT32_MAX bytes a call.
    const uint32_t inSize = static_cast<uint32_t>(std::min<size_t>(buffers.inSize, UINT32_MAX));
    const uint32_t outSize = static_cast<uint32_t>(std::min<size_t>(buffers.outSize, UINT32_MAX));
    state_->next_in = const_cast<uint8_t*>(buffers.in);
    state_->avail_in = inSize;
    state_->next_out = buffers.out;
    state_->avail_out = outSize;
    // isal_inflate runs until the input is used up (what it cannot decode
    // yet is kept in its state), the output is full or the data end.
    const int code = isal_inflate(state_);
    // At its end, and on some errors, isal_inflate gives back the whole bytes
    // of its bit buffer, which may have been read in an earlier call, and on
    // damaged data it can count past what it was given: what it reports left
    // is never more than this call's input.
    const size_t taken = inSize - std::min(state_->avail_in, inSize);
    const size_t given = outSize - std::min(state_->avail_out, outSize);
    buffers.Advance(taken, given);
    // ISAL_INVALID_BLOCK, ISAL_INVALID_SYMBOL, ISAL_INVALID_LOOKBACK.
    if (code != ISAL_DECOMP_OK) return DecodeStatus::kDamaged;
    if (state_->block_state == ISAL_BLOCK_FINISH) {
      ended_ = true;
      return DecodeStatus::kEnd;
    }
    // Nothing done although there is room, and no input to come: the data
    // are cut short.
    if (buffers.inputEnds && buffers.inSize == 0 && buffers.outSize > 0 && taken == 0 && given == 0) {
      return DecodeStatus::kDamaged;
    }
    return DecodeStatus::kProgress;
  }

 private:
  DecoderMemory memory_;
  inflate_state* state_ = nullptr;
  bool ended_ = false;
};

#else

class DeflateDecoder final : public EntryDecoder {
 public:
  DeflateDecoder() = default;
  ~DeflateDecoder() override {
    if (ready_) inflateEnd(&stream_);
  }
  DeflateDecoder(const DeflateDecoder&) = delete;
  DeflateDecoder& operator=(const DeflateDecoder&) = delete;

  // False when zlib has no memory for its state.
  bool Start() {
    ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    return ready_;
  }

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    // zlib counts in uInt: hand over at most UINT_MAX bytes a call.
    const uInt inSize = static_cast<uInt>(std::min<size_t>(buffers.inSize, UINT_MAX));
    const uInt outSize = static_cast<uInt>(std::min<size_t>(buffers.outSize, UINT_MAX));
    stream_.next_in = const_cast<Bytef*>(buffers.in);
    stream_.avail_in = inSize;
    stream_.next_out = buffers.out;
    stream_.avail_out = outSize;
    const int code = inflate(&stream_, Z_NO_FLUSH);
    const size_t taken = inSize - stream_.avail_in;
    const size_t given = outSize - stream_.avail_out;
    buffers.Advance(taken, given);
    switch (code) {
      case Z_STREAM_END:
        return DecodeStatus::kEnd;
      case Z_OK:
        return DecodeStatus::kProgress;
      case Z_BUF_ERROR:
        // No progress was possible: with no input to come, the stream is cut short.
        if (buffers.inputEnds && buffers.inSize == 0 && buffers.outSize > 0) return DecodeStatus::kDamaged;
        return DecodeStatus::kProgress;
      case Z_MEM_ERROR:
        return DecodeStatus::kNoMemory;
      default:
        return DecodeStatus::kDamaged;
    }
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

#endif

}  // namespace

std::unique_ptr<EntryDecoder> MakeDeflateDecoder(const EntryCoding&) {
  std::unique_ptr<DeflateDecoder> decoder(new (std::nothrow) DeflateDecoder);
  if (!decoder || !decoder->Start()) return nullptr;
  return decoder;
}

}  // namespace zrvarn::decoding
