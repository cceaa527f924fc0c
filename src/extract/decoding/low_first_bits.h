// low_first_bits.h -- the bits of a compressed stream read lowest bit first, for decoders fed in pieces.
//
// Shrink and implode read their codes from the low bits of each byte up.
// The decoders take one whole symbol at a time: they fill the holder, read
// through a Cursor, and keep what the cursor read only when the symbol was
// whole (Commit). When the input ran out in the middle of a symbol, nothing
// is lost: the holder keeps its bits until more input comes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entry_decoder.h"

namespace zrvarn::decoding {

class LowFirstBits {
 public:
  // The most bits one symbol may take.
  static constexpr unsigned kSymbolMax = 56;

  // Moves whole bytes from the input into the holder while it holds fewer
  // than kSymbolMax bits.
  void Fill(DecodeBuffers& buffers) {
    size_t taken = 0;
    if (count_ <= kSymbolMax && buffers.inSize >= 8) {
      // Eight bytes at once, of which the whole bytes that fit are kept.
      uint64_t word = 0;
      for (unsigned i = 0; i < 8; ++i) word |= static_cast<uint64_t>(buffers.in[i]) << (8 * i);
      taken = (63 - count_) / 8;
      bits_ |= word << count_;
      count_ += static_cast<unsigned>(8 * taken);
      bits_ &= count_ == 64 ? ~uint64_t{0} : (uint64_t{1} << count_) - 1;
    }
    while (count_ <= kSymbolMax && taken < buffers.inSize) {
      bits_ |= static_cast<uint64_t>(buffers.in[taken]) << count_;
      count_ += 8;
      ++taken;
    }
    buffers.Advance(taken, 0);
  }

  // Takes whole bytes, as the stream's byte-aligned headers are read.
  bool TakeByte(unsigned char& byte) {
    if (count_ < 8) return false;
    byte = static_cast<unsigned char>(bits_);
    bits_ >>= 8;
    count_ -= 8;
    return true;
  }

  unsigned count() const { return count_; }

  // Reads ahead of the holder; nothing is taken until Commit.
  class Cursor {
   public:
    explicit Cursor(const LowFirstBits& from) : bits_(from.bits_), count_(from.count_) {}
    // The next n bits (n <= 32) without taking them, zeros past the end.
    uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1)); }
    // Takes n bits; false (and nothing taken) when fewer are held.
    bool Take(unsigned n, uint32_t& value) {
      if (n > count_) return false;
      value = Peek(n);
      Drop(n);
      return true;
    }
    bool Has(unsigned n) const { return n <= count_; }
    void Drop(unsigned n) {
      bits_ >>= n;
      count_ -= n;
    }

   private:
    friend class LowFirstBits;
    uint64_t bits_;
    unsigned count_;
  };

  void Commit(const Cursor& cursor) {
    bits_ = cursor.bits_;
    count_ = cursor.count_;
  }

 private:
  uint64_t bits_ = 0;
  unsigned count_ = 0;
};

}  // namespace zrvarn::decoding
