// bzip2_decoder.cpp -- method 12: bzip2 streams through libbz2.
//
// An entry's data may be several bzip2 streams one after another (parallel
// writers such as pbzip2 and lbzip2 write one a block): after a stream ends,
// the next starts while input remains. Bytes after the last stream that do
// not start another (no "BZh" magic) are left alone, as the bzip2 tool does.
// bzlib.h includes <windows.h> on Windows: keep its min and max macros out.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "decoder_memory.h"
#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

void* BzAllocate(void* opaque, int count, int size) {
  if (count < 0 || size < 0) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(size);
  if (bytes > SIZE_MAX) return nullptr;
  return static_cast<DecoderMemory*>(opaque)->Allocate(static_cast<size_t>(bytes));
}

void BzRelease(void* opaque, void* block) { static_cast<DecoderMemory*>(opaque)->Release(block); }

class Bzip2Decoder final : public EntryDecoder {
 public:
  explicit Bzip2Decoder(MemoryShare share) : memory_(share) {}
  ~Bzip2Decoder() override { Stop(); }
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  // False when there is no memory for libbz2's state. The block buffers
  // (up to about 3.6 MB, by the stream's block size) come with its header.
  bool Start() {
    stream_ = bz_stream{};
    stream_.bzalloc = BzAllocate;
    stream_.bzfree = BzRelease;
    stream_.opaque = &memory_;
    ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    streamTaken_ = 0;
    return ready_;
  }

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    if (ended_) return DecodeStatus::kEnd;
    if (!ready_) {
      // A stream ended: another follows only if input remains.
      if (buffers.inSize == 0) {
        if (buffers.inputEnds) return End();
        return DecodeStatus::kProgress;
      }
      if (!Start()) return memory_.MemoryFailure();
      following_ = true;
    }
    // libbz2 counts in unsigned int: at most UINT_MAX bytes a call.
    const unsigned inSize = static_cast<unsigned>(std::min<size_t>(buffers.inSize, UINT_MAX));
    const unsigned outSize = static_cast<unsigned>(std::min<size_t>(buffers.outSize, UINT_MAX));
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(buffers.in));
    stream_.avail_in = inSize;
    stream_.next_out = reinterpret_cast<char*>(buffers.out);
    stream_.avail_out = outSize;
    // BZ2_bzDecompress runs until the input is used up, the output is full
    // or the stream ends.
    const int code = BZ2_bzDecompress(&stream_);
    const size_t taken = inSize - stream_.avail_in;
    const size_t given = outSize - stream_.avail_out;
    buffers.Advance(taken, given);
    streamTaken_ += taken;
    switch (code) {
      case BZ_STREAM_END:
        Stop();
        if (buffers.inSize == 0 && buffers.inputEnds) return End();
        return DecodeStatus::kProgress;
      case BZ_OK:
        // Nothing done although there is room, and no input to come: the
        // stream is cut short.
        if (buffers.inputEnds && buffers.inSize == 0 && buffers.outSize > 0 && taken == 0 && given == 0) {
          return DecodeStatus::kDamaged;
        }
        return DecodeStatus::kProgress;
      case BZ_MEM_ERROR:
        return memory_.MemoryFailure();
      case BZ_DATA_ERROR_MAGIC:
        // What follows a stream is not another one: the data ended with it.
        if (following_ && streamTaken_ <= kMagicSize) {
          Stop();
          return End();
        }
        return DecodeStatus::kDamaged;
      default:  // BZ_DATA_ERROR, BZ_PARAM_ERROR
        return DecodeStatus::kDamaged;
    }
  }

 private:
  // "BZh" and the block size digit.
  static constexpr size_t kMagicSize = 4;

  void Stop() {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
    ready_ = false;
  }

  DecodeStatus End() {
    ended_ = true;
    return DecodeStatus::kEnd;
  }

  DecoderMemory memory_;
  bz_stream stream_{};
  bool ready_ = false;
  bool following_ = false;  // the stream started follows another
  uint64_t streamTaken_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<EntryDecoder> MakeBzip2Decoder(const EntryCoding&, MemoryShare share) {
  std::unique_ptr<Bzip2Decoder> decoder(new (std::nothrow) Bzip2Decoder(share));
  if (!decoder || !decoder->Start()) return nullptr;
  return decoder;
}

}  // namespace zrvarn::decoding
