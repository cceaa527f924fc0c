// xz_decoder.cpp -- method 95: one .xz stream through liblzma.
#include <new>

#include "liblzma_stream.h"
#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

class XzDecoder final : public EntryDecoder {
 public:
  explicit XzDecoder(MemoryShare share) : lzma_(share) {}

  // liblzma allocates the filters' state only once it has read the block
  // headers, so the set-up fails only for want of memory for its own.
  bool Start() {
    // The memory limit makes liblzma refuse a block whose dictionary would
    // need more (LZMA_MEMLIMIT_ERROR); the counted allocator backs it up.
    // No LZMA_CONCATENATED: an entry holds one stream. Checks that this
    // build of liblzma does not know are passed over.
    return lzma_stream_decoder(lzma_.stream(), kMemoryLimit, 0) == LZMA_OK;
  }

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    if (ended_) return DecodeStatus::kEnd;
    const DecodeStatus status = lzma_.Code(buffers);
    ended_ = status == DecodeStatus::kEnd;
    return status;
  }

 private:
  LiblzmaStream lzma_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<EntryDecoder> MakeXzDecoder(const EntryCoding&, MemoryShare share) {
  std::unique_ptr<XzDecoder> decoder(new (std::nothrow) XzDecoder(share));
  if (!decoder || !decoder->Start()) return nullptr;
  return decoder;
}

}  // namespace zrvarn::decoding
