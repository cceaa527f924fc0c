// implode_decoder.cpp -- method 6: PKZIP's implode, LZ77 over a 4 or 8 KiB window with Shannon-Fano trees.
//
// Flag bit 1 chooses the window (8 KiB, else 4 KiB: 7 or 6 low bits of each
// distance are stored as they are); flag bit 2 says a tree of the literals
// comes first (three trees, matches of 3 bytes or more; else two, matches of
// 2 or more, and literals stored as bytes). The trees lead the data, byte
// aligned: each is a count of bytes less one, then that many bytes, each a
// run of values (high nibble: run length less one) of one code length (low
// nibble: length less one). Codes are given out from the longest length down
// and are read most significant bit first; the rest of the stream is read
// lowest bit first. Then, while output is due: a 1 bit and a literal, or a 0
// bit, the distance's low bits, its high 6 bits through the distance tree,
// and the length through the length tree (63: add the next 8 bits). The data
// have no end mark: the entry's uncompressed size ends them. A distance back
// past the start of the output reads zeros.
//
// Memory is constant: the window and three small tables.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "low_first_bits.h"
#include "method_decoders.h"

namespace zrvarn::decoding {
namespace {

constexpr uint16_t kFlagBigWindow = 0x2;
constexpr uint16_t kFlagLiteralTree = 0x4;
constexpr unsigned kCodeBitsMax = 16;
constexpr size_t kWindow = 8192;

// A Shannon-Fano tree: a table indexed by the next kFastBits bits of the
// stream for the short codes, and the codes of each length, which are
// consecutive numbers, for the long ones.
class Tree {
 public:
  // From the code length of each of count values; false when the lengths do
  // not make a complete prefix code.
  bool Build(const unsigned char* lengths, unsigned count) {
    unsigned order[256];
    for (unsigned i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order, order + count, [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
    uint32_t codes[256];
    uint32_t code = 0;
    uint32_t step = 0;
    unsigned last = 0;
    uint64_t room = 0;  // the share of the code space taken, in units of 2^-16
    for (unsigned i = count; i-- > 0;) {
      const unsigned value = order[i];
      code += step;
      if (lengths[value] != last) {
        last = lengths[value];
        step = 1u << (kCodeBitsMax - last);
      }
      codes[value] = code;
      room += step;
    }
    if (room != (uint64_t{1} << kCodeBitsMax)) return false;
    // By length, codes ascending: the values of each length in descending order.
    std::fill(std::begin(counts_), std::end(counts_), 0u);
    for (unsigned i = count; i-- > 0;) {
      const unsigned value = order[i];
      const unsigned length = lengths[value];
      if (counts_[length]++ == 0) first_[length] = codes[value] >> (kCodeBitsMax - length);
    }
    unsigned at = 0;
    for (unsigned length = 1; length <= kCodeBitsMax; ++length) {
      start_[length] = at;
      at += counts_[length];
    }
    for (unsigned i = count; i-- > 0;) {
      const unsigned value = order[i];
      const unsigned length = lengths[value];
      const uint32_t top = codes[value] >> (kCodeBitsMax - length);
      values_[start_[length] + (top - first_[length])] = static_cast<unsigned char>(value);
    }
    std::fill(std::begin(fast_), std::end(fast_), Entry{0, 0});
    for (unsigned value = 0; value < count; ++value) {
      const unsigned length = lengths[value];
      if (length > kFastBits) continue;
      // The code's bits, first read lowest.
      const uint32_t top = codes[value] >> (kCodeBitsMax - length);
      uint32_t reversed = 0;
      for (unsigned b = 0; b < length; ++b) reversed |= ((top >> b) & 1u) << (length - 1 - b);
      for (uint32_t index = reversed; index < (1u << kFastBits); index += 1u << length) {
        fast_[index] = Entry{static_cast<unsigned char>(value), static_cast<unsigned char>(length)};
      }
    }
    return true;
  }

  // The next value; false when fewer bits are held than its code has.
  bool Read(LowFirstBits::Cursor& cursor, uint32_t& value) const {
    const Entry entry = fast_[cursor.Peek(kFastBits)];
    if (entry.length != 0) {
      if (!cursor.Has(entry.length)) return false;
      cursor.Drop(entry.length);
      value = entry.value;
      return true;
    }
    // A long code: its bits one by one, first read most significant.
    const uint32_t bits = cursor.Peek(kCodeBitsMax);
    uint32_t code = 0;
    for (unsigned length = 1; length <= kCodeBitsMax; ++length) {
      code = (code << 1) | ((bits >> (length - 1)) & 1u);
      if (counts_[length] != 0 && code - first_[length] < counts_[length]) {
        if (!cursor.Has(length)) return false;
        cursor.Drop(length);
        value = values_[start_[length] + (code - first_[length])];
        return true;
      }
    }
    return false;  // not reached for a complete code
  }

 private:
  static constexpr unsigned kFastBits = 9;
  struct Entry {
    unsigned char value;
    unsigned char length;  // 0: a code longer than kFastBits
  };
  Entry fast_[1u << kFastBits];
  uint32_t first_[kCodeBitsMax + 1] = {};
  unsigned counts_[kCodeBitsMax + 1] = {};
  unsigned start_[kCodeBitsMax + 1] = {};
  unsigned char values_[256] = {};
};

class ImplodeDecoder final : public EntryDecoder {
 public:
  explicit ImplodeDecoder(const EntryCoding& coding)
      : lowBits_((coding.flags & kFlagBigWindow) != 0 ? 7 : 6),
        literalTree_((coding.flags & kFlagLiteralTree) != 0),
        shortest_(literalTree_ ? 3 : 2),
        size_(coding.uncompressedSize),
        tree_(literalTree_ ? 0 : 1) {}

  DecodeStatus Decode(DecodeBuffers& buffers) override {
    while (tree_ < kTrees) {
      bits_.Fill(buffers);
      const DecodeStatus status = ReadTrees();
      if (status == DecodeStatus::kDamaged) return status;
      if (tree_ < kTrees && buffers.inSize == 0) return Short(buffers);
    }
    unsigned char* out = buffers.out;
    unsigned char* const end = out + static_cast<size_t>(std::min<uint64_t>(buffers.outSize, size_ - written_));
    DecodeStatus status = DecodeStatus::kProgress;
    for (;;) {
      while (copyLeft_ > 0 && out != end) {
        const unsigned char byte = window_[(position_ - distance_) & (kWindow - 1)];
        window_[position_++ & (kWindow - 1)] = byte;
        *out++ = byte;
        --copyLeft_;
      }
      if (out == end) break;
      bits_.Fill(buffers);
      LowFirstBits::Cursor cursor(bits_);
      uint32_t literal = 0;
      if (!cursor.Take(1, literal)) {
        status = Short(buffers);
        break;
      }
      if (literal != 0) {
        uint32_t byte = 0;
        if (literalTree_ ? !trees_[kLiterals].Read(cursor, byte) : !cursor.Take(8, byte)) {
          status = Short(buffers);
          break;
        }
        bits_.Commit(cursor);
        window_[position_++ & (kWindow - 1)] = static_cast<unsigned char>(byte);
        *out++ = static_cast<unsigned char>(byte);
        continue;
      }
      uint32_t low = 0, high = 0, length = 0, extra = 0;
      if (!cursor.Take(lowBits_, low) || !trees_[kDistances].Read(cursor, high) ||
          !trees_[kLengths].Read(cursor, length) || (length == 63 && !cursor.Take(8, extra))) {
        status = Short(buffers);
        break;
      }
      bits_.Commit(cursor);
      distance_ = ((high << lowBits_) | low) + 1;
      copyLeft_ = length + extra + shortest_;
    }
    const size_t given = static_cast<size_t>(out - buffers.out);
    written_ += given;
    buffers.Advance(0, given);
    if (written_ == size_) return DecodeStatus::kEnd;
    return status;
  }

 private:
  enum { kLiterals, kLengths, kDistances, kTrees };

  static DecodeStatus Short(const DecodeBuffers& buffers) {
    return buffers.inputEnds && buffers.inSize == 0 ? DecodeStatus::kDamaged : DecodeStatus::kProgress;
  }

  // Reads the bytes of the trees that the holder has; kDamaged for a tree
  // that is no complete code.
  DecodeStatus ReadTrees() {
    unsigned char byte = 0;
    while (tree_ < kTrees && bits_.TakeByte(byte)) {
      if (treeBytes_ == 0) {
        treeBytes_ = byte + 1u;
        filled_ = 0;
        continue;
      }
      --treeBytes_;
      const unsigned count = tree_ == kLiterals ? 256 : 64;
      const unsigned run = (byte >> 4) + 1u;
      if (filled_ + run > count) return DecodeStatus::kDamaged;
      std::memset(lengths_ + filled_, (byte & 0xF) + 1, run);
      filled_ += run;
      if (treeBytes_ == 0) {
        if (filled_ != count || !trees_[tree_].Build(lengths_, count)) return DecodeStatus::kDamaged;
        ++tree_;
      }
    }
    return DecodeStatus::kProgress;
  }

  const unsigned lowBits_;
  const bool literalTree_;
  const unsigned shortest_;
  const uint64_t size_;
  uint64_t written_ = 0;
  LowFirstBits bits_;
  // The trees: the one being read, the bytes of it still to come, and the lengths so far.
  unsigned tree_;
  unsigned treeBytes_ = 0;
  unsigned filled_ = 0;
  unsigned char lengths_[256] = {};
  Tree trees_[kTrees];
  unsigned char window_[kWindow] = {};
  uint64_t position_ = 0;
  uint32_t distance_ = 0;
  uint32_t copyLeft_ = 0;
};

}  // namespace

std::unique_ptr<EntryDecoder> MakeImplodeDecoder(const EntryCoding& coding) {
  return std::unique_ptr<EntryDecoder>(new (std::nothrow) ImplodeDecoder(coding));
}

}  // namespace zrvarn::decoding
