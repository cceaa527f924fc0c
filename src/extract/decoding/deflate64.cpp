// deflate64.cpp -- Deflate64 decoding: table-driven Huffman codes over a 64-bit bit buffer.
//
// Decoded bytes go into the window buffer first and are handed out from
// there, so that matches always find their source in one place whatever
// the caller's output buffers are. Two paths decode literal/length codes:
// a fast one, taken while at least 16 input bytes are left and the window
// buffer has room, that refills the bit buffer 8 bytes at a time and checks
// nothing per bit; and a resumable one for the rest, which takes input a byte
// at a time and stops cleanly wherever the input ends.
#include "deflate64.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "huffman_code.h"

namespace zrvarn::decoding {
namespace {

using namespace huffman;

// Length codes 257..285. Code 285 is where Deflate64 differs: 16 extra bits
// on a base of 3, not the fixed length 258.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0..31; codes 30 and 31 are Deflate64's, reaching 65536.
constexpr uint16_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                        49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                        2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

uint32_t LiteralEntry(unsigned symbol) {
  if (symbol < 256) return Entry(kLiteral, symbol, 0);
  if (symbol == 256) return Entry(kEndOfBlock, 0, 0);
  if (symbol < 286) return Entry(kBase, kLengthBase[symbol - 257], kLengthExtra[symbol - 257]);
  return Entry(kInvalid, 0, 0);  // 286 and 287 have fixed codes but no meaning
}
uint32_t DistanceEntry(unsigned symbol) { return Entry(kBase, kDistanceBase[symbol], kDistanceExtra[symbol]); }
uint32_t CodeLengthEntry(unsigned symbol) { return Entry(kLiteral, symbol, 0); }

// Fills the bit buffer to 56..63 bits from 8 readable bytes at in. Bits
// above count come out as the stream's next bits, not zero: the next refill
// ORs the same bits in again.
inline void Refill(uint64_t& bits, unsigned& count, const unsigned char*& in) {
  bits |= LoadLittleEndian64(in) << count;
  in += (63 - count) >> 3;
  count |= 56;
}

}  // namespace

std::unique_ptr<Deflate64Inflater> Deflate64Inflater::Make() {
  return std::unique_ptr<Deflate64Inflater>(new (std::nothrow) Deflate64Inflater);
}

bool Deflate64Inflater::Fail(const char* why) {
  error_ = why;
  mode_ = Mode::kError;
  return false;
}

bool Deflate64Inflater::Need(unsigned count, const unsigned char*& in, const unsigned char* inEnd) {
  while (bitCount_ < count) {
    if (in == inEnd) return false;
    bits_ |= uint64_t{*in++} << bitCount_;
    bitCount_ += 8;
  }
  return true;
}

uint32_t Deflate64Inflater::PeekCode(const uint32_t* table, unsigned rootBits, const unsigned char*& in,
                                     const unsigned char* inEnd) {
  // The bits not yet read are 0 in the lookup; an entry whose code is no
  // longer than the bits held is the right one whatever they will be.
  for (;;) {
    const uint32_t entry = Lookup(table, rootBits, bits_);
    if (CodeLength(entry) <= bitCount_) return entry;
    if (in == inEnd) return 0;
    bits_ |= uint64_t{*in++} << bitCount_;
    bitCount_ += 8;
  }
}

void Deflate64Inflater::BuildFixedTables() {
  if (fixedLoaded_) return;
  uint8_t lengths[288];
  std::fill(lengths, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  BuildTable(lengths, 288, kLitRootBits, literalTable_, kLitTableSize, LiteralEntry, true);
  std::fill(lengths, lengths + 32, 5);
  BuildTable(lengths, 32, kDistRootBits, distanceTable_, kDistTableSize, DistanceEntry, true);
  fixedLoaded_ = true;
}

bool Deflate64Inflater::BuildDynamicTables() {
  fixedLoaded_ = false;
  if (lengths_[256] == 0) return Fail("invalid code: no end-of-block code");
  if (!BuildTable(lengths_, literalCount_, kLitRootBits, literalTable_, kLitTableSize, LiteralEntry, false)) {
    return Fail("invalid literal/length code lengths");
  }
  if (!BuildTable(lengths_ + literalCount_, distanceCount_, kDistRootBits, distanceTable_, kDistTableSize,
                  DistanceEntry, false)) {
    return Fail("invalid distance code lengths");
  }
  return true;
}

void Deflate64Inflater::CopyMatch(size_t length, size_t distance) {
  huffman::CopyMatch(window_ + pos_, distance, length);
  pos_ += length;
}

void Deflate64Inflater::DecodeFast(const unsigned char*& in, const unsigned char* inEnd) {
  const unsigned char* const start = in;
  uint64_t bits = bits_;
  unsigned count = bitCount_;
  size_t pos = pos_;
  unsigned char* const window = window_;
  const uint32_t* const literals = literalTable_;
  const uint32_t* const distances = distanceTable_;
  // Two refills of at most 7 bytes each per symbol, each reading 8 bytes.
  while (inEnd - in >= 16 && pos < kBufferSize) {
    Refill(bits, count, in);
    uint32_t entry = Lookup(literals, kLitRootBits, bits);
    bits >>= CodeLength(entry);
    count -= CodeLength(entry);
    if (KindOf(entry) == kLiteral) {
      window[pos++] = static_cast<unsigned char>(ValueOf(entry));
      // At least 41 bits are left: a second literal needs no refill.
      entry = Lookup(literals, kLitRootBits, bits);
      if (KindOf(entry) != kLiteral || pos == kBufferSize) continue;  // decoded again after the refill
      bits >>= CodeLength(entry);
      count -= CodeLength(entry);
      window[pos++] = static_cast<unsigned char>(ValueOf(entry));
      continue;
    }
    if (KindOf(entry) != kBase) {
      if (KindOf(entry) == kEndOfBlock) {
        mode_ = lastBlock_ ? Mode::kDone : Mode::kBlockHeader;
      } else {
        Fail("invalid literal/length code");
      }
      break;
    }
    // A length (up to 15 + 16 bits), then its distance (up to 15 + 14).
    const unsigned lengthExtra = ExtraBits(entry);
    const size_t length = ValueOf(entry) + LowBits(bits, lengthExtra);
    bits >>= lengthExtra;
    count -= lengthExtra;
    Refill(bits, count, in);
    entry = Lookup(distances, kDistRootBits, bits);
    bits >>= CodeLength(entry);
    count -= CodeLength(entry);
    if (KindOf(entry) != kBase) {
      Fail("invalid distance code");
      break;
    }
    const unsigned distanceExtra = ExtraBits(entry);
    const size_t distance = ValueOf(entry) + LowBits(bits, distanceExtra);
    bits >>= distanceExtra;
    count -= distanceExtra;
    if (distance > pos) {
      Fail("invalid distance: too far back");
      break;
    }
    if (length > kBufferSize - pos) {
      // A long match at the end of the buffer: copied as room comes.
      matchLength_ = length;
      matchDistance_ = distance;
      mode_ = Mode::kMatchCopy;
      break;
    }
    huffman::CopyMatch(window + pos, distance, length);
    pos += length;
  }
  // Whole bytes still in the bit buffer go back to the input, as far as
  // they came from it here; the bits above count become 0 again.
  const size_t back = std::min<size_t>(count >> 3, static_cast<size_t>(in - start));
  in -= back;
  count -= static_cast<unsigned>(back * 8);
  bits_ = LowBits(bits, count);
  bitCount_ = count;
  pos_ = pos;
}

bool Deflate64Inflater::Decode(const unsigned char*& in, const unsigned char* inEnd) {
  for (;;) {
    switch (mode_) {
      case Mode::kBlockHeader: {
        if (!Need(3, in, inEnd)) return true;
        lastBlock_ = (bits_ & 1) != 0;
        const unsigned type = (bits_ >> 1) & 3;
        Drop(3);
        if (type == 0) {
          mode_ = Mode::kStoredHeader;
        } else if (type == 1) {
          BuildFixedTables();
          mode_ = Mode::kLiteralLength;
        } else if (type == 2) {
          mode_ = Mode::kTableCounts;
        } else {
          Fail("invalid block type");
          return false;
        }
        break;
      }
      case Mode::kStoredHeader: {
        Drop(bitCount_ & 7);  // to the next byte boundary
        if (!Need(32, in, inEnd)) return true;
        const unsigned length = bits_ & 0xFFFF;
        const unsigned complement = (bits_ >> 16) & 0xFFFF;
        if (length != (~complement & 0xFFFF)) {
          Fail("invalid stored block lengths");
          return false;
        }
        Drop(32);
        storedLeft_ = length;
        mode_ = Mode::kStoredCopy;
        break;
      }
      case Mode::kStoredCopy: {
        while (storedLeft_ > 0 && bitCount_ >= 8 && pos_ < kBufferSize) {
          window_[pos_++] = static_cast<unsigned char>(bits_);
          Drop(8);
          --storedLeft_;
        }
        const size_t count = std::min({storedLeft_, static_cast<size_t>(inEnd - in), kBufferSize - pos_});
        if (count > 0) std::memcpy(window_ + pos_, in, count);
        in += count;
        pos_ += count;
        storedLeft_ -= count;
        if (storedLeft_ > 0) return in == inEnd;
        mode_ = lastBlock_ ? Mode::kDone : Mode::kBlockHeader;
        break;
      }
      case Mode::kTableCounts:
        if (!Need(14, in, inEnd)) return true;
        literalCount_ = 257 + (bits_ & 0x1F);
        distanceCount_ = 1 + ((bits_ >> 5) & 0x1F);
        codeLengthCount_ = 4 + ((bits_ >> 10) & 0xF);
        Drop(14);
        lengthsRead_ = 0;
        mode_ = Mode::kCodeLengthCode;
        break;
      case Mode::kCodeLengthCode:
        while (lengthsRead_ < codeLengthCount_) {
          if (!Need(3, in, inEnd)) return true;
          lengths_[kCodeLengthOrder[lengthsRead_++]] = bits_ & 7;
          Drop(3);
        }
        while (lengthsRead_ < 19) lengths_[kCodeLengthOrder[lengthsRead_++]] = 0;
        if (!BuildTable(lengths_, 19, kCodeLengthBits, codeLengthTable_, size_t{1} << kCodeLengthBits,
                        CodeLengthEntry, true)) {
          Fail("invalid code-length code");
          return false;
        }
        lengthsRead_ = 0;
        mode_ = Mode::kCodeLengths;
        break;
      case Mode::kCodeLengths: {
        const unsigned total = literalCount_ + distanceCount_;
        while (lengthsRead_ < total) {
          const uint32_t entry = PeekCode(codeLengthTable_, kCodeLengthBits, in, inEnd);
          if (entry == 0) return true;
          const unsigned symbol = ValueOf(entry);
          if (symbol < 16) {
            Drop(CodeLength(entry));
            lengths_[lengthsRead_++] = static_cast<uint8_t>(symbol);
            continue;
          }
          const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
          if (!Need(CodeLength(entry) + extra, in, inEnd)) return true;
          Drop(CodeLength(entry));
          unsigned repeat = static_cast<unsigned>(LowBits(bits_, extra));
          Drop(extra);
          uint8_t value = 0;
          if (symbol == 16) {
            if (lengthsRead_ == 0) {
              Fail("invalid code lengths: a repeat before the first");
              return false;
            }
            value = lengths_[lengthsRead_ - 1];
            repeat += 3;
          } else {
            repeat += symbol == 17 ? 3 : 11;
          }
          if (repeat > total - lengthsRead_) {
            Fail("invalid code lengths: repeated past the end");
            return false;
          }
          std::fill(lengths_ + lengthsRead_, lengths_ + lengthsRead_ + repeat, value);
          lengthsRead_ += repeat;
        }
        if (!BuildDynamicTables()) return false;
        mode_ = Mode::kLiteralLength;
        break;
      }
      case Mode::kLiteralLength: {
        if (inEnd - in >= 16 && pos_ < kBufferSize) {
          DecodeFast(in, inEnd);
          if (mode_ != Mode::kLiteralLength) break;
        }
        if (pos_ >= kBufferSize) return false;
        const uint32_t entry = PeekCode(literalTable_, kLitRootBits, in, inEnd);
        if (entry == 0) return true;
        switch (KindOf(entry)) {
          case kLiteral:
            Drop(CodeLength(entry));
            window_[pos_++] = static_cast<unsigned char>(ValueOf(entry));
            break;
          case kEndOfBlock:
            Drop(CodeLength(entry));
            mode_ = lastBlock_ ? Mode::kDone : Mode::kBlockHeader;
            break;
          case kBase:
            if (!Need(CodeLength(entry) + ExtraBits(entry), in, inEnd)) return true;
            Drop(CodeLength(entry));
            matchLength_ = ValueOf(entry) + LowBits(bits_, ExtraBits(entry));
            Drop(ExtraBits(entry));
            mode_ = Mode::kDistance;
            break;
          default:
            Fail("invalid literal/length code");
            return false;
        }
        break;
      }
      case Mode::kDistance: {
        const uint32_t entry = PeekCode(distanceTable_, kDistRootBits, in, inEnd);
        if (entry == 0) return true;
        if (KindOf(entry) != kBase) {
          Fail("invalid distance code");
          return false;
        }
        if (!Need(CodeLength(entry) + ExtraBits(entry), in, inEnd)) return true;
        Drop(CodeLength(entry));
        matchDistance_ = ValueOf(entry) + LowBits(bits_, ExtraBits(entry));
        Drop(ExtraBits(entry));
        if (matchDistance_ > pos_) {
          Fail("invalid distance: too far back");
          return false;
        }
        mode_ = Mode::kMatchCopy;
        break;
      }
      case Mode::kMatchCopy: {
        const size_t count = std::min(matchLength_, kBufferSize - pos_);
        if (count == 0) return false;
        CopyMatch(count, matchDistance_);
        matchLength_ -= count;
        if (matchLength_ > 0) return false;
        mode_ = Mode::kLiteralLength;
        break;
      }
      case Mode::kDone:
      case Mode::kError:
        return false;
    }
  }
}

void Deflate64Inflater::HandOut(Deflate64Buffers& buffers) {
  const size_t count = std::min(pos_ - handedOut_, buffers.availOut);
  if (count == 0) return;
  std::memcpy(buffers.nextOut, window_ + handedOut_, count);
  buffers.nextOut += count;
  buffers.availOut -= count;
  handedOut_ += count;
  totalOut_ += count;
}

void Deflate64Inflater::Slide() {
  // Once everything is handed out and less than a window of room is left,
  // the last window moves to the front: one copy of 64 KiB per 192 KiB.
  if (handedOut_ != pos_ || pos_ < kBufferSize - kWindowSize) return;
  std::memcpy(window_, window_ + pos_ - kWindowSize, kWindowSize);
  pos_ = handedOut_ = kWindowSize;
}

Deflate64Status Deflate64Inflater::Inflate(Deflate64Buffers& buffers) {
  const unsigned char* in = buffers.nextIn;
  const unsigned char* const inEnd = in + buffers.availIn;
  bool starved = false;
  Deflate64Status status;
  for (;;) {
    HandOut(buffers);
    if (mode_ == Mode::kError) {
      status = Deflate64Status::kDataError;
      break;
    }
    if (handedOut_ < pos_) {
      status = Deflate64Status::kOk;  // the output buffer is full
      break;
    }
    if (mode_ == Mode::kDone) {
      status = Deflate64Status::kStreamEnd;
      break;
    }
    if (starved) {
      status = Deflate64Status::kNeedInput;
      break;
    }
    Slide();
    starved = Decode(in, inEnd);
  }
  buffers.availIn -= static_cast<size_t>(in - buffers.nextIn);
  buffers.nextIn = in;
  return status;
}

}  // namespace zrvarn::decoding
