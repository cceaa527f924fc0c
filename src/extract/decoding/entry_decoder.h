// entry_decoder.h -- one entry's compressed bytes in, its file's bytes out, whatever the method.
//
// The entry step reads an entry's compressed data itself (from the local
// header on, through a stream of its own) and hands them, block by block, to
// the decoder of the entry's method. Decoders are plain objects: no global
// state, no I/O, nothing shared, so that one can run on any thread while
// others run elsewhere. Memory is bounded per decoder (kMemoryLimit; a PPMd
// model, kPpmdLargestModel) whatever a stream's header claims, and may be
// counted against a call's budget too (memory_budget.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "memory_budget.h"

namespace zrvarn::decoding {

// The methods of the ZIP format that are decoded.
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodShrink = 1;
constexpr uint16_t kMethodImplode = 6;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodDeflate64 = 9;
constexpr uint16_t kMethodBzip2 = 12;
constexpr uint16_t kMethodLzma = 14;
constexpr uint16_t kMethodZstandard = 93;
constexpr uint16_t kMethodXz = 95;
constexpr uint16_t kMethodPpmd = 98;

// General-purpose flag bit 1, for LZMA: an end marker ends the data.
constexpr uint16_t kFlagLzmaEndMarker = 0x2;

// Most memory one decoder may take for its dictionary, window and tables
// (bzip2, LZMA, XZ, Zstandard and the rest): a header asking for more is refused.
constexpr uint64_t kMemoryLimit = 128ull * 1024 * 1024;
// The largest model a PPMd header can name (its size field counts MiB less
// one in 8 bits), which 7-Zip's strongest setting asks for: every model is
// decoded, so the PPMd decoder's bound is this one.
constexpr uint64_t kPpmdLargestModel = 256ull * 1024 * 1024;
// Most memory any one decoder takes: what the walk keeps room for.
constexpr uint64_t kLargestDecoderMemory = kPpmdLargestModel > kMemoryLimit ? kPpmdLargestModel : kMemoryLimit;
static_assert(kCallMemoryBudget >= kLargestDecoderMemory, "any decoder fits the call's budget by itself");

enum class DecodeStatus {
  kProgress,     // bytes were taken or given (or there was no room for either): call again
  kEnd,          // the data ended; nothing more comes out, whatever input is left
  kDamaged,      // the bytes are not data of the method
  kUnsupported,  // a header asks for what is not decoded: more memory than the decoder's bound, an unknown variant
  kNoMemory,     // an allocation failed
};

// The buffers of one Decode call; both spans are advanced by what was taken
// and given. inputEnds: no compressed byte follows those in [in, in + inSize).
struct DecodeBuffers {
  const unsigned char* in = nullptr;
  size_t inSize = 0;
  unsigned char* out = nullptr;
  size_t outSize = 0;
  bool inputEnds = false;

  // Moves both spans past the taken and given bytes.
  void Advance(size_t taken, size_t given) {
    in += taken;
    inSize -= taken;
    out += given;
    outSize -= given;
  }
};

class EntryDecoder {
 public:
  virtual ~EntryDecoder() = default;
  // Takes compressed bytes and gives decoded ones. With inputEnds set and no
  // end of the data reached, a decoder that can give nothing more says
  // kDamaged (the data are cut short), except where the method lets the
  // declared size end the data (stored; LZMA without an end marker), which
  // the decoder was told at construction.
  virtual DecodeStatus Decode(DecodeBuffers& buffers) = 0;
};

// What one entry's central record says of its coding.
struct EntryCoding {
  uint16_t method = 0;
  uint16_t flags = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
};

// True for the methods that MakeDecoder decodes.
bool IsDecodedMethod(uint16_t method);

// A decoder for the entry, or nullptr with status kUnsupported (a method not
// decoded) or kNoMemory. Its memory is counted against share.
std::unique_ptr<EntryDecoder> MakeDecoder(const EntryCoding& coding, DecodeStatus& status,
                                          MemoryShare share = MemoryShare());

}  // namespace zrvarn::decoding
