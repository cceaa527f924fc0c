// lzma_decoder.cpp -- method 14: LZMA in ZIP, raw LZMA1 data through liblzma.
//
// The entry's data start with a header of their own: two version bytes of
// the writer's LZMA SDK, the length of the properties (little-endian, 5),
// then the properties: lc/lp/pb in one byte and the dictionary size in four.
// The raw LZMA1 data follow. Flag bit 1 says an end marker ends them; without
// it the entry's uncompressed size does, and an end marker is damage.
// (liblzma could take an optional marker after the size, LZMA1EXT_ALLOW_EOPM,
// but Debian 12's 5.4.1 then refuses the marker when the input comes in
// pieces that split it; the writers in use set the bit when they write one.)
#include <algorithm>
#include <cstring>
#include <new>

#include "liblzma_stream.h"
#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kPropertiesSize = 5;
// The smallest dictionary LZMA decoders use, whatever the header says.
constexpr uint32_t kDictionaryMin = 4096;

class LzmaDecoder final : public EntryDecoder {
 public:
  LzmaDecoder(const EntryCoding& coding, MemoryShare share)
      : endMarker_((coding.flags & kFlagLzmaEndMarker) != 0), size_(coding.uncompressedSize), lzma_(share) {}

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    if (ended_) return DecodeStatus::kEnd;
    if (!started_) {
      // The header may come in pieces: keep it until it is whole.
      const size_t count = std::min(buffers.inSize, sizeof header_ - headerSize_);
      std::memcpy(header_ + headerSize_, buffers.in, count);
      headerSize_ += count;
      buffers.in += count;
      buffers.inSize -= count;
      if (headerSize_ < sizeof header_) {
        return buffers.inputEnds && buffers.inSize == 0 ? DecodeStatus::kDamaged : DecodeStatus::kProgress;
      }
      const DecodeStatus status = Start();
      if (status != DecodeStatus::kProgress) return status;
      started_ = true;
    }
    const DecodeStatus status = lzma_.Code(buffers);
    ended_ = status == DecodeStatus::kEnd;
    return status;
  }

 private:
  DecodeStatus Start() {
    const unsigned propertiesSize = header_[2] | (header_[3] << 8);
    if (propertiesSize != kPropertiesSize) return DecodeStatus::kDamaged;
    const unsigned char* properties = header_ + kHeaderSize;
    unsigned byte = properties[0];
    if (byte >= 9 * 5 * 5) return DecodeStatus::kDamaged;
    lzma_options_lzma options{};
    options.lc = byte % 9;
    byte /= 9;
    options.lp = byte % 5;
    options.pb = byte / 5;
    uint32_t dictionary = 0;
    for (int i = 3; i >= 0; --i) dictionary = (dictionary << 8) | properties[1 + i];
    options.dict_size = std::max(dictionary, kDictionaryMin);
    if (endMarker_) {
      lzma_set_ext_size(options, UINT64_MAX);  // unknown: the end marker ends the data
    } else {
      lzma_set_ext_size(options, size_);
    }
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // UINT64_MAX: options liblzma does not decode (lc + lp above 4).
    const uint64_t need = lzma_raw_decoder_memusage(filters);
    if (need == UINT64_MAX || need > kMemoryLimit) return DecodeStatus::kUnsupported;
    return lzma_.Status(lzma_raw_decoder(lzma_.stream(), filters));
  }

  const bool endMarker_;
  const uint64_t size_;
  unsigned char header_[kHeaderSize + kPropertiesSize] = {};
  size_t headerSize_ = 0;
  bool started_ = false;
  bool ended_ = false;
  LiblzmaStream lzma_;
};

}  // namespace

std::unique_ptr<EntryDecoder> MakeLzmaDecoder(const EntryCoding& coding, MemoryShare share) {
  return std::unique_ptr<EntryDecoder>(new (std::nothrow) LzmaDecoder(coding, share));
}

}  // namespace zrvarn::decoding
