// stored_decoder.cpp -- method 0: the bytes as they are, as many as the entry declares and holds.
#include <algorithm>
#include <cstring>
#include <new>

#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

class StoredDecoder final : public EntryDecoder {
 public:
  explicit StoredDecoder(uint64_t size) : left_(size) {}

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left_, std::min(buffers.inSize, buffers.outSize)));
    if (count > 0) std::memcpy(buffers.out, buffers.in, count);
    buffers.Advance(count, count);
    left_ -= count;
    if (left_ == 0) return DecodeStatus::kEnd;
    if (buffers.inputEnds && buffers.inSize == 0) return DecodeStatus::kDamaged;
    return DecodeStatus::kProgress;
  }

 private:
  uint64_t left_;
};

}  // namespace

std::unique_ptr<EntryDecoder> MakeStoredDecoder(const EntryCoding& coding) {
  // Stored data end where the fewer of the two sizes says: an entry that
  // holds fewer bytes than it declares is short, which its CRC-32 tells.
  return std::unique_ptr<EntryDecoder>(
      new (std::nothrow) StoredDecoder(std::min(coding.compressedSize, coding.uncompressedSize)));
}

}  // namespace zrvarn::decoding
