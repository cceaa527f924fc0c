// deflate64_decoder.cpp -- method 9: Deflate64 data through our own decoder (deflate64.h).
#include <memory>
#include <new>
#include <utility>

#include "deflate64.h"
#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

class Deflate64Decoder final : public EntryDecoder {
 public:
  explicit Deflate64Decoder(std::unique_ptr<Deflate64Inflater> inflater) : inflater_(std::move(inflater)) {}

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    Deflate64Buffers io;
    io.nextIn = buffers.in;
    io.availIn = buffers.inSize;
    io.nextOut = buffers.out;
    io.availOut = buffers.outSize;
    const Deflate64Status status = inflater_->Inflate(io);
    buffers.in = io.nextIn;
    buffers.inSize = io.availIn;
    buffers.out = io.nextOut;
    buffers.outSize = io.availOut;
    switch (status) {
      case Deflate64Status::kStreamEnd:
        return DecodeStatus::kEnd;
      case Deflate64Status::kOk:
        return DecodeStatus::kProgress;
      case Deflate64Status::kNeedInput:
        // Everything decoded is out and the stream goes on: with no input to come, it is cut short.
        return buffers.inputEnds ? DecodeStatus::kDamaged : DecodeStatus::kProgress;
      case Deflate64Status::kDataError:
        break;
    }
    return DecodeStatus::kDamaged;
  }

 private:
  std::unique_ptr<Deflate64Inflater> inflater_;
};

}  // namespace

std::unique_ptr<EntryDecoder> MakeDeflate64Decoder(const EntryCoding&) {
  std::unique_ptr<Deflate64Inflater> inflater = Deflate64Inflater::Make();
  if (!inflater) return nullptr;
  return std::unique_ptr<EntryDecoder>(new (std::nothrow) Deflate64Decoder(std::move(inflater)));
}

}  // namespace zrvarn::decoding
