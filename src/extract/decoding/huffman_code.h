// huffman_code.h -- the canonical prefix codes of deflate blocks, as decoding tables, and the match copy, for the library's own inflaters.
//
// Deflate (RFC 1951) and Deflate64 share their block format: each block
// states its literal/length and distance codes by their code lengths. The
// tables here are built from those lengths and read against the next bits
// of a stream kept lowest bit first in a 64-bit buffer: a root table
// indexed by the next rootBits bits, with second-level tables after it for
// the longer codes. The meaning of each symbol (a literal, a length base, a
// distance base, with their extra bits) is the caller's: BuildTable takes it
// as a function, so that the two formats' different length and distance
// codes use the same tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zrvarn::decoding::huffman {

// A table entry: value << 16 | kind << 13 | extra bits << 8 | code length.
// For kSubTable the value is the second-level table's offset, "extra bits"
// its index width and the code length the root width.
enum Kind : uint32_t { kInvalid = 0, kLiteral = 1, kBase = 2, kEndOfBlock = 3, kSubTable = 4 };

constexpr uint32_t Entry(Kind kind, uint32_t value, uint32_t extra) { return value << 16 | kind << 13 | extra << 8; }
inline unsigned CodeLength(uint32_t entry) { return entry & 0xFF; }
inline unsigned ExtraBits(uint32_t entry) { return (entry >> 8) & 0x1F; }
inline unsigned KindOf(uint32_t entry) { return (entry >> 13) & 7; }
inline unsigned ValueOf(uint32_t entry) { return entry >> 16; }
inline uint64_t LowBits(uint64_t bits, unsigned count) { return bits & ((uint64_t{1} << count) - 1); }

// Where no code leads. Its length of 1 makes the resumable path take input
// before it calls a code invalid that more bits could still complete.
constexpr uint32_t kInvalidEntry = Entry(kInvalid, 0, 0) | 1;

// The order in which a dynamic block lists the code lengths of the code-length code.
inline constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned kMaxCodeLength = 15;

inline unsigned Reversed(unsigned code, unsigned length) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Builds the decoding table of the canonical code that lengths[0, count)
// describe, with entryOf giving each symbol's entry. False for a code that
// is over-subscribed, or incomplete other than as RFC 1951 lets a distance
// code be (one code of one bit, or none), which is allowed here for every
// code but the code-length code; an incomplete table's gaps decode as
// invalid.
template <typename EntryOf>
bool BuildTable(const uint8_t* lengths, unsigned count, unsigned rootBits, uint32_t* table, size_t tableSize,
                EntryOf entryOf, bool mustBeComplete) {
  unsigned perLength[kMaxCodeLength + 1] = {};
  for (unsigned symbol = 0; symbol < count; ++symbol) ++perLength[lengths[symbol]];
  perLength[0] = 0;
  int left = 1;
  unsigned longest = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    left = (left << 1) - static_cast<int>(perLength[length]);
    if (left < 0) return false;
    if (perLength[length] > 0) longest = length;
  }
  if (left > 0 && (mustBeComplete || longest > 1)) return false;

  unsigned firstCode[kMaxCodeLength + 1] = {};
  for (unsigned length = 2, code = 0; length <= kMaxCodeLength; ++length) {
    code = (code + perLength[length - 1]) << 1;
    firstCode[length] = code;
  }
  const size_t rootSize = size_t{1} << rootBits;
  std::fill(table, table + rootSize, kInvalidEntry);

  // The second-level tables: one per root index that starts a longer code,
  // as wide as the longest code under it.
  if (longest > rootBits) {
    uint8_t widest[size_t{1} << 10] = {};
    unsigned next[kMaxCodeLength + 1];
    std::copy(firstCode, firstCode + kMaxCodeLength + 1, next);
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length <= rootBits) continue;
      const unsigned root = Reversed(next[length]++, length) & (rootSize - 1);
      widest[root] = static_cast<uint8_t>(std::max<unsigned>(widest[root], length - rootBits));
    }
    size_t offset = rootSize;
    for (size_t root = 0; root < rootSize; ++root) {
      if (widest[root] == 0) continue;
      if (offset + (size_t{1} << widest[root]) > tableSize) return false;
      table[root] = Entry(kSubTable, static_cast<uint32_t>(offset), widest[root]) | rootBits;
      offset += size_t{1} << widest[root];
    }
  }

  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    const unsigned reversed = Reversed(firstCode[length]++, length);
    const uint32_t entry = entryOf(symbol) | length;
    if (length <= rootBits) {
      for (size_t index = reversed; index < rootSize; index += size_t{1} << length) table[index] = entry;
    } else {
      const uint32_t pointer = table[reversed & (rootSize - 1)];
      uint32_t* sub = table + ValueOf(pointer);
      const size_t subSize = size_t{1} << ExtraBits(pointer);
      for (size_t index = reversed >> rootBits; index < subSize; index += size_t{1} << (length - rootBits)) {
        sub[index] = entry;
      }
    }
  }
  return true;
}

// The table entry for the bits at the bottom of bits (enough of them).
inline uint32_t Lookup(const uint32_t* table, unsigned rootBits, uint64_t bits) {
  const uint32_t entry = table[LowBits(bits, rootBits)];
  if (KindOf(entry) != kSubTable) return entry;
  return table[ValueOf(entry) + LowBits(bits >> rootBits, ExtraBits(entry))];
}

inline uint64_t LoadLittleEndian64(const unsigned char* at) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
#else
  uint64_t value = 0;
  for (unsigned i = 0; i < 8; ++i) value |= uint64_t{at[i]} << (8 * i);
  return value;
#endif
}


// Copies a match of length elements (bytes, or 16-bit symbols) from
// distance back to at, in copies of 16 and 8 bytes. May write up to 15
// bytes past its end, for which the buffer must have the slack.
template <typename T>
inline void CopyMatch(T* at, size_t distance, size_t length) {
  constexpr size_t kWide = 16 / sizeof(T);
  constexpr size_t kNarrow = 8 / sizeof(T);
  const T* from = at - distance;
  T* const end = at + length;
  if (distance >= kWide) {
    do {
      std::memcpy(at, from, 16);
      at += kWide;
      from += kWide;
    } while (at < end);
  } else if (distance >= kNarrow) {
    do {
      std::memcpy(at, from, 8);
      at += kNarrow;
      from += kNarrow;
    } while (at < end);
  } else if (distance == 1) {
    std::fill(at, end, *from);
  } else if (length < kWide) {
    while (at < end) *at++ = *from++;
  } else {
    // A short period: its first 8 bytes one by one, then 8 at a time from a
    // whole number of periods back, at least 8 bytes and at most 8 bytes
    // plus one period.
    for (size_t i = 0; i < kNarrow; ++i) *at++ = *from++;
    const size_t periods = distance * ((kNarrow + distance - 1) / distance);
    from = at - periods;
    do {
      std::memcpy(at, from, 8);
      at += kNarrow;
      from += kNarrow;
    } while (at < end);
  }
}

}  // namespace zrvarn::decoding::huffman
