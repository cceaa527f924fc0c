// deflate_decoder.cpp -- method 8: raw deflate data through zlib's inflate.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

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

}  // namespace

std::unique_ptr<EntryDecoder> MakeDeflateDecoder(const EntryCoding&) {
  std::unique_ptr<DeflateDecoder> decoder(new (std::nothrow) DeflateDecoder);
  if (!decoder || !decoder->Start()) return nullptr;
  return decoder;
}

}  // namespace zrvarn::decoding
