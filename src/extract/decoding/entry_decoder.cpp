// entry_decoder.cpp -- the decoder of each method.
#include "entry_decoder.h"

#include <new>

#include "method_decoders.h"

namespace zrvarn::decoding {

// This list and the switch in MakeDecoder must name the same methods: one added only here would
// pass this test and then get kUnsupported there.
bool IsDecodedMethod(uint16_t method) {
  switch (method) {
    case kMethodStored:
    case kMethodShrink:
    case kMethodImplode:
    case kMethodDeflate:
    case kMethodDeflate64:
    case kMethodBzip2:
    case kMethodLzma:
    case kMethodZstandard:
    case kMethodXz:
    case kMethodPpmd:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<EntryDecoder> MakeDecoder(const EntryCoding& coding, DecodeStatus& status, MemoryShare share) {
  // kProgress stays when a decoder is made. It does not vouch for the data: LZMA, for one, reads
  // its header in Decode and can still answer kUnsupported.
  status = DecodeStatus::kProgress;
  std::unique_ptr<EntryDecoder> decoder;
  switch (coding.method) {
    case kMethodStored:
      decoder = MakeStoredDecoder(coding);
      break;
    case kMethodShrink:
      decoder = MakeShrinkDecoder(coding);
      break;
    case kMethodImplode:
      decoder = MakeImplodeDecoder(coding);
      break;
    case kMethodDeflate:
      decoder = MakeDeflateDecoder(coding);
      break;
    case kMethodDeflate64:
      decoder = MakeDeflate64Decoder(coding);
      break;
    // From here on the factories also take share; those above get coding alone.
    case kMethodBzip2:
      decoder = MakeBzip2Decoder(coding, share);
      break;
    case kMethodLzma:
      decoder = MakeLzmaDecoder(coding, share);
      break;
    case kMethodZstandard:
      decoder = MakeZstdDecoder(coding, share);
      break;
    case kMethodXz:
      decoder = MakeXzDecoder(coding, share);
      break;
    case kMethodPpmd:
      decoder = MakePpmdDecoder(coding, share);
      break;
    // Returns at once, so that the null check below cannot turn kUnsupported into kNoMemory.
    default:
      status = DecodeStatus::kUnsupported;
      return nullptr;
  }
  // A factory gives no reason for nullptr, so each one counts as a failed allocation.
  if (!decoder) status = DecodeStatus::kNoMemory;
  return decoder;
}

}  // namespace zrvarn::decoding
