// deflate64.h -- a streaming decoder of Deflate64 ("enhanced deflate", ZIP method 9).
//
// Deflate64 is raw deflate (RFC 1951) with three changes: the window is
// 64 KiB; length code 285 takes 16 extra bits on a base of 3 (so matches run
// from 3 to 65538 bytes); distance codes 30 and 31, with 14 extra bits each,
// reach back 65536 bytes. There is no header and no check value; the ZIP
// entry carries the CRC-32.
//
// The interface is zlib's: hand in what input there is and room for output,
// call again until the stream ends. Memory is the object itself (its window
// and its decoding tables, about 315 KiB) and does not grow with the output:
// a stream that expands a thousandfold decodes through a buffer of any size.
// Nothing is allocated after Make().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zrvarn::decoding {

enum class Deflate64Status {
  kOk,         // input was taken or output given, or the output buffer is full: call again
  kNeedInput,  // all decoded bytes were handed out and the stream goes on past the input given
  kStreamEnd,  // the last block ended and every byte was handed out; later calls give nothing
  kDataError,  // the bytes are not Deflate64 data (Error() says why); said at once, with bytes decoded
               // before the damage perhaps not all handed out; later calls say so again
};

// The buffers of one Inflate call. Both spans are advanced by what was taken
// and given.
struct Deflate64Buffers {
  const unsigned char* nextIn = nullptr;
  size_t availIn = 0;
  unsigned char* nextOut = nullptr;
  size_t availOut = 0;
};

class Deflate64Inflater {
 public:
  // A decoder at the start of a stream, or nullptr when there is no memory for it.
  static std::unique_ptr<Deflate64Inflater> Make();

  Deflate64Inflater(const Deflate64Inflater&) = delete;
  Deflate64Inflater& operator=(const Deflate64Inflater&) = delete;

  // Decodes as much as the buffers allow. Input is taken as the decoding
  // needs it, at most a few bytes ahead, and whatever follows the stream's
  // last byte in the same call is left untaken.
  Deflate64Status Inflate(Deflate64Buffers& buffers);

  // What was wrong with the data after kDataError, else "".
  const char* Error() const { return error_; }
  // Bytes handed out so far.
  uint64_t TotalOut() const { return totalOut_; }

  // Huffman tables: root tables indexed by the next bits of the stream, with
  // second-level tables after them for the longer codes.
  static constexpr unsigned kLitRootBits = 10;
  static constexpr unsigned kDistRootBits = 8;
  // A root table, and at most one second-level table of at most 2^(15 - root)
  // entries for each symbol with a code longer than root.
  static constexpr size_t kLitTableSize = (size_t{1} << kLitRootBits) + 288 * (size_t{1} << (15 - kLitRootBits));
  static constexpr size_t kDistTableSize = (size_t{1} << kDistRootBits) + 32 * (size_t{1} << (15 - kDistRootBits));
  static constexpr unsigned kCodeLengthBits = 7;

  static constexpr size_t kWindowSize = 65536;
  // Decoded bytes wait in the window buffer until they are handed out; the
  // buffer holds four windows so that the last window is moved to its front
  // (to keep matches in reach) once every three windows of output.
  static constexpr size_t kBufferSize = 4 * kWindowSize;
  // Copies move 8 or 16 bytes at a time and may write up to 15 bytes past their end.
  static constexpr size_t kSlack = 16;

 private:
  Deflate64Inflater() = default;

  enum class Mode {
    kBlockHeader,
    kStoredHeader,
    kStoredCopy,
    kTableCounts,
    kCodeLengthCode,
    kCodeLengths,
    kLiteralLength,  // the next literal/length code, with a length's extra bits
    kDistance,       // the distance code and extra bits of the match whose length is in matchLength_
    kMatchCopy,      // matchLength_ bytes left to copy from matchDistance_ back
    kDone,
    kError,
  };

  // Runs the decoding until the window buffer is full, the input runs short
  // or the stream ends; true when the input ran short.
  bool Decode(const unsigned char*& in, const unsigned char* inEnd);
  // The literal/length loop for when the input and the window buffer have
  // room for any symbol: no checks per bit.
  void DecodeFast(const unsigned char*& in, const unsigned char* inEnd);
  bool Fail(const char* why);
  // Takes input bytes into the bit buffer until it holds count bits; false
  // when the input ends first.
  bool Need(unsigned count, const unsigned char*& in, const unsigned char* inEnd);
  void Drop(unsigned count) {
    bits_ >>= count;
    bitCount_ -= count;
  }
  // Decodes one code of table from the bit buffer, taking input as needed:
  // the table entry, with its code's bits not yet dropped; 0 when the input
  // ends first.
  uint32_t PeekCode(const uint32_t* table, unsigned rootBits, const unsigned char*& in,
                    const unsigned char* inEnd);
  bool BuildDynamicTables();
  void BuildFixedTables();
  void CopyMatch(size_t length, size_t distance);
  void HandOut(Deflate64Buffers& buffers);
  void Slide();

  Mode mode_ = Mode::kBlockHeader;
  bool lastBlock_ = false;
  bool fixedLoaded_ = false;  // the tables hold the fixed codes
  const char* error_ = "";
  uint64_t totalOut_ = 0;

  // Bits not yet used, the first in the lowest bit; bits above bitCount_ are 0.
  uint64_t bits_ = 0;
  unsigned bitCount_ = 0;

  size_t storedLeft_ = 0;
  size_t matchLength_ = 0;
  size_t matchDistance_ = 0;

  // The code lengths of a dynamic block being read.
  unsigned literalCount_ = 0;
  unsigned distanceCount_ = 0;
  unsigned codeLengthCount_ = 0;
  unsigned lengthsRead_ = 0;
  uint8_t lengths_[288 + 32] = {};

  // window_[0, pos_) is decoded; [handedOut_, pos_) is not yet handed out.
  // Before the first slide pos_ is the count of bytes decoded, later it is at
  // least kWindowSize, so a distance past pos_ reaches before the stream.
  size_t pos_ = 0;
  size_t handedOut_ = 0;

  // Left uninitialised: a table entry is read only once built, a window byte
  // only once decoded, and a decoder for a tiny entry touches few pages.
  uint32_t codeLengthTable_[size_t{1} << kCodeLengthBits];
  uint32_t literalTable_[kLitTableSize];
  uint32_t distanceTable_[kDistTableSize];
  unsigned char window_[kBufferSize + kSlack];
};

}  // namespace zrvarn::decoding
