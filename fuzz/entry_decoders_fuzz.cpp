// entry_decoders_fuzz.cpp -- fuzz target: each method's decoder over any bytes, fed in pieces, with its properties.
//
// Input: a method byte (its value modulo the number of decoded methods picks
// one of kMethods; bit 7 sets the LZMA end-marker flag), an input piece size
// byte (1 to 256 bytes a call), an output room byte (1 to 256 bytes, times
// 64 when bit 7 is set), two bytes of declared uncompressed size
// (little-endian), then the entry's compressed data. Properties: the buffers
// advance by what was taken and given and never beyond; a decoder never
// returns kProgress three times in a row without taking or giving a byte;
// after kEnd nothing more comes out; LZMA without the end-marker flag, shrink,
// implode and PPMd never give more than the declared size. Bit 7 of the method
// byte also chooses implode's variant (flag bits 1 and 2 both set).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "src/extract/decoding/entry_decoder.h"

namespace decoding = zrvarn::decoding;

namespace {

constexpr uint16_t kMethods[] = {
    decoding::kMethodStored, decoding::kMethodDeflate,   decoding::kMethodBzip2,
    decoding::kMethodLzma,   decoding::kMethodZstandard, decoding::kMethodXz,
    decoding::kMethodShrink, decoding::kMethodImplode, decoding::kMethodPpmd,
};
constexpr size_t kHeader = 5;
// Output past this is not looked at: a few bytes can stand for gigabytes.
constexpr size_t kOutputCap = 8u << 20;

[[noreturn]] void Fail(const char* property, uint16_t method) {
  std::fprintf(stderr, "entry_decoders_fuzz: %s fails for method %u\n", property, method);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  decoding::EntryCoding coding;
  coding.method = kMethods[(data[0] & 0x7F) % (sizeof kMethods / sizeof kMethods[0])];
  coding.flags = (data[0] & 0x80) != 0 ? decoding::kFlagLzmaEndMarker | 0x4 : 0;
  const size_t piece = size_t{data[1]} + 1;
  const size_t room = (static_cast<size_t>(data[2] & 0x7F) + 1) * ((data[2] & 0x80) != 0 ? 64 : 1);
  coding.uncompressedSize = data[3] | (data[4] << 8);
  const uint8_t* stream = data + kHeader;
  const size_t streamSize = size - kHeader;
  coding.compressedSize = streamSize;

  decoding::DecodeStatus status = decoding::DecodeStatus::kProgress;
  std::unique_ptr<decoding::EntryDecoder> decoder = decoding::MakeDecoder(coding, status);
  if (!decoder) {
    if (status != decoding::DecodeStatus::kNoMemory) Fail("making a decoder of a decoded method", coding.method);
    return 0;
  }
  std::vector<unsigned char> out(room);
  size_t at = 0;
  uint64_t given = 0;
  int idle = 0;
  for (;;) {
    decoding::DecodeBuffers buffers;
    buffers.in = stream + at;
    buffers.inSize = std::min(piece, streamSize - at);
    buffers.out = out.data();
    buffers.outSize = out.size();
    buffers.inputEnds = at + buffers.inSize == streamSize;
    const size_t inSize = buffers.inSize;
    status = decoder->Decode(buffers);
    if (buffers.inSize > inSize || buffers.outSize > out.size()) Fail("the buffers never grow", coding.method);
    const size_t taken = inSize - buffers.inSize;
    const size_t made = out.size() - buffers.outSize;
    if (buffers.in != stream + at + taken || buffers.out != out.data() + made) {
      Fail("the buffers advance by what was taken and given", coding.method);
    }
    at += taken;
    given += made;
    const bool sized = (coding.method == decoding::kMethodLzma && coding.flags == 0) ||
                       coding.method == decoding::kMethodShrink || coding.method == decoding::kMethodImplode ||
                       coding.method == decoding::kMethodPpmd;
    if (sized && given > coding.uncompressedSize) {
      Fail("a decoder that the declared size ends stops there", coding.method);
    }
    if (status != decoding::DecodeStatus::kProgress) break;
    idle = taken == 0 && made == 0 ? idle + 1 : 0;
    if (idle > 2) Fail("a decoder that says progress takes or gives a byte", coding.method);
    if (given > kOutputCap) return 0;
  }
  if (status == decoding::DecodeStatus::kEnd) {
    decoding::DecodeBuffers again;
    again.in = stream;
    again.inSize = streamSize;
    again.out = out.data();
    again.outSize = out.size();
    again.inputEnds = true;
    if (decoder->Decode(again) != decoding::DecodeStatus::kEnd || again.outSize != out.size()) {
      Fail("nothing comes out after the end", coding.method);
    }
  }
  return 0;
}
