// shrink_decoder.cpp -- method 1: PKZIP's shrink, LZW with codes of 9 to 13 bits and partial clearing.
//
// Codes are read lowest bit first, 9 bits wide at the start. Codes 0-255 are
// the bytes themselves; 256 is the control code, followed by a second code
// of the same width: 1 widens the codes by one bit (13 at most), 2 clears
// the table partially (every code above 256 that is no other code's prefix
// becomes free). Each code after the first adds one string to the table: the
// previous code's string and the first byte of this one's, in the lowest free
// code above 256. The code that is about to be added may be used at once
// ("KwKwK": its string is the previous one and that one's first byte). The
// data have no end mark: the entry's uncompressed size ends them.
//
// Memory is constant: the table of 8192 codes, and one string of at most
// 8192 bytes waiting for room in the output.
#include <algorithm>
#include <new>

#include "low_first_bits.h"
#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

constexpr unsigned kCodeBitsFirst = 9;
constexpr unsigned kCodeBitsMax = 13;
constexpr unsigned kCodes = 1u << kCodeBitsMax;
constexpr uint32_t kControl = 256;
constexpr uint32_t kWiden = 1;
constexpr uint32_t kPartialClear = 2;
constexpr uint32_t kFirstFree = 257;
constexpr uint32_t kNone = UINT32_MAX;

class ShrinkDecoder final : public EntryDecoder {
 public:
  explicit ShrinkDecoder(uint64_t size) : size_(size) {
    for (uint32_t code = kFirstFree; code < kCodes; ++code) free_[freeCount_++] = static_cast<uint16_t>(code);
  }

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    for (;;) {
      if (pending_ > 0) Drain(buffers);
      if (written_ == size_) return DecodeStatus::kEnd;
      if (pending_ > 0) return DecodeStatus::kProgress;  // no room left
      if (Run(buffers)) continue;
      // A control code and its argument fit in what the holder keeps after a fill.
      if (bits_.count() < 2 * kCodeBitsMax) bits_.Fill(buffers);
      LowFirstBits::Cursor cursor(bits_);
      uint32_t code = 0;
      if (!cursor.Take(codeBits_, code)) return Short(buffers);
      if (code == kControl) {
        uint32_t what = 0;
        if (!cursor.Take(codeBits_, what)) return Short(buffers);
        bits_.Commit(cursor);
        if (what == kWiden && codeBits_ < kCodeBitsMax) {
          ++codeBits_;
        } else if (what == kPartialClear) {
          PartialClear();
        } else {
          return DecodeStatus::kDamaged;
        }
        continue;
      }
      bits_.Commit(cursor);
      if (!Expand(code)) return DecodeStatus::kDamaged;
    }
  }

 private:
  static constexpr unsigned char kInUse = 1;

  // The input ended in the middle of a code: wait for more, or the data are cut short.
  static DecodeStatus Short(const DecodeBuffers& buffers) {
    return buffers.inputEnds && buffers.inSize == 0 ? DecodeStatus::kDamaged : DecodeStatus::kProgress;
  }

  bool Known(uint32_t code) const { return code < kControl || (code < kCodes && (state_[code] & kInUse) != 0); }

  // Writes the string of code onto the stack from stack_[at] on, last byte
  // first; the count of bytes, or 0 when its chain of prefixes does not end.
  size_t Unwind(uint32_t code, size_t at) {
    size_t count = 0;
    while (code >= kControl) {
      if (at + count >= sizeof stack_ - 1) return 0;
      stack_[at + count++] = suffix_[code];
      code = prefix_[code];
    }
    stack_[at + count++] = static_cast<unsigned char>(code);
    return count;
  }

  // Writes the string of code, length bytes long (code's own, or for the
  // code about to be added the previous one's and its first byte), from out
  // on; false when that length is stale (the chain of prefixes runs through
  // a code that was freed and taken again), so that the string has to be
  // unwound on the stack.
  bool Spell(uint32_t code, size_t length, bool adding, unsigned char* out) const {
    unsigned char* at = out + length;
    if (adding) --at;
    while (code >= kControl) {
      if (at == out + 1) return false;
      *--at = suffix_[code];
      code = prefix_[code];
    }
    if (at != out + 1) return false;
    out[0] = static_cast<unsigned char>(code);
    if (adding) out[length - 1] = out[0];
    return true;
  }

  // Decodes the common codes, whose strings are spelt straight into the
  // output, with the decoder's state in locals (a store through the output
  // could otherwise change any member, as far as the compiler knows). Stops
  // before the first code that is not one: a control code, a code to be
  // unwound on the stack, one whose string does not fit, the first code, or
  // the end of the held bits. Whether it decoded any.
  bool Run(DecodeBuffers& buffers) {
    if (previous_ == kNone) return false;
    unsigned char* const start = buffers.out;
    unsigned char* out = start;
    unsigned char* const end = out + static_cast<size_t>(std::min<uint64_t>(buffers.outSize, size_ - written_));
    const unsigned width = codeBits_;
    uint32_t previous = previous_;
    uint32_t next = nextFree_;
    LowFirstBits::Cursor cursor(bits_);
    for (;;) {
      if (!cursor.Has(2 * kCodeBitsMax)) {
        bits_.Commit(cursor);
        bits_.Fill(buffers);
        cursor = LowFirstBits::Cursor(bits_);
        if (!cursor.Has(width)) break;
      }
      const uint32_t code = cursor.Peek(width);
      if (code == kControl) break;
      const uint32_t slot = next < freeCount_ ? free_[next] : kNone;
      const bool known = Known(code);
      if (!known && code != slot) break;
      const size_t length = known ? Length(code) : Length(previous) + 1u;
      if (length > static_cast<size_t>(end - out) || length > kCodes ||
          !Spell(known ? code : previous, length, !known, out)) {
        break;
      }
      cursor.Drop(width);
      if (slot != kNone) {
        Add(slot, previous, out[0]);
        ++next;
      }
      out += length;
      previous = code;
    }
    bits_.Commit(cursor);
    previous_ = previous;
    nextFree_ = next;
    written_ += static_cast<size_t>(out - start);
    buffers.Advance(0, static_cast<size_t>(out - start));
    return out != start;
  }

  // Puts the string of previous and the byte first into slot.
  void Add(uint32_t slot, uint32_t previous, unsigned char first) {
    prefix_[slot] = static_cast<uint16_t>(previous);
    suffix_[slot] = first;
    length_[slot] = static_cast<uint16_t>(std::min<size_t>(Length(previous) + 1u, kCodes + 1));
    state_[slot] = kInUse;
    if (previous >= kFirstFree) ++children_[previous];
  }

  // A code that Run left: its string goes onto the stack, to wait for room.
  bool Expand(uint32_t code) {
    if (previous_ == kNone) {
      if (code >= kControl) return false;
      stack_[0] = static_cast<unsigned char>(code);
      pending_ = 1;
      previous_ = code;
      return true;
    }
    const uint32_t slot = FreeSlot();
    if (Known(code)) {
      pending_ = Unwind(code, 0);
    } else if (code == slot) {
      // The string about to be added: the previous one and its own first byte.
      const size_t count = Unwind(previous_, 1);
      if (count > 0) {
        stack_[0] = stack_[count];
        pending_ = count + 1;
      } else {
        pending_ = 0;
      }
    } else {
      return false;
    }
    if (pending_ == 0) return false;
    if (slot != kNone) {
      Add(slot, previous_, stack_[pending_ - 1]);  // the first byte of this code's string
      ++nextFree_;
    }
    previous_ = code;
    return true;
  }

  // The length of code's string as it was when the code was added.
  size_t Length(uint32_t code) const { return code < kControl ? 1 : length_[code]; }

  // The lowest free code above 256, or kNone when the table is full.
  uint32_t FreeSlot() const { return nextFree_ < freeCount_ ? free_[nextFree_] : kNone; }

  // Frees every code above 256 that is no other code's prefix (no code in
  // use names it: children_ counts them); the free codes are listed in
  // ascending order. The prefixes of the freed codes lose a child only
  // afterwards, so that no code is freed for having lost its last one now.
  void PartialClear() {
    freeCount_ = 0;
    size_t freed = 0;
    for (uint32_t code = kFirstFree; code < kCodes; ++code) {
      if (state_[code] == kInUse && children_[code] == 0) {
        state_[code] = 0;
        freed_[freed++] = static_cast<uint16_t>(code);
      }
      if (state_[code] == 0) free_[freeCount_++] = static_cast<uint16_t>(code);
    }
    for (size_t i = 0; i < freed; ++i) {
      const uint16_t prefix = prefix_[freed_[i]];
      if (prefix >= kFirstFree) --children_[prefix];
    }
    nextFree_ = 0;
  }

  // Hands out the waiting string, up to the declared size.
  void Drain(DecodeBuffers& buffers) {
    const uint64_t left = size_ - written_;
    const size_t count = static_cast<size_t>(std::min<uint64_t>({pending_, buffers.outSize, left}));
    for (size_t i = 0; i < count; ++i) buffers.out[i] = stack_[pending_ - 1 - i];
    pending_ -= count;
    written_ += count;
    buffers.Advance(0, count);
  }

  const uint64_t size_;
  uint64_t written_ = 0;
  LowFirstBits bits_;
  unsigned codeBits_ = kCodeBitsFirst;
  uint32_t previous_ = kNone;
  // The free codes in ascending order, and the next of them to take.
  uint16_t free_[kCodes] = {};
  uint32_t freeCount_ = 0;
  uint32_t nextFree_ = 0;
  uint16_t prefix_[kCodes] = {};
  unsigned char suffix_[kCodes] = {};
  unsigned char state_[kCodes] = {};
  // The length of each code's string when it was added: a guess to check,
  // since a code freed and taken again changes the strings built on it.
  uint16_t length_[kCodes] = {};
  // How many codes in use have each code as their prefix.
  uint16_t children_[kCodes] = {};
  uint16_t freed_[kCodes] = {};
  // The string of the last code, last byte first; pending_ bytes of it wait.
  unsigned char stack_[kCodes + 1] = {};
  size_t pending_ = 0;
};

}  // namespace

std::unique_ptr<EntryDecoder> MakeShrinkDecoder(const EntryCoding& coding) {
  return std::unique_ptr<EntryDecoder>(new (std::nothrow) ShrinkDecoder(coding.uncompressedSize));
}

}  // namespace zrvarn::decoding
