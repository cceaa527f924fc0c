// deflate64_stream.cpp -- a bit writer and the block formats of RFC 1951 with Deflate64's codes.
#include "deflate64_stream.h"

#include <algorithm>
#include <stdexcept>

namespace zrvarn::test {
namespace {

// Builds Deflate64 streams bit by bit, and separately the bytes they stand for. Tokens, literals
// or matches, become symbols with extra bits, take their codes from lists of code lengths, and
// pass through a pending byte into bytes_. Blocks are appended in call order, the final one with
// last set, before Bytes returns the stream. Expand works from the same tokens without the writer,
// so its result is independent of the encoding.
constexpr unsigned kLengthBase[28] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,
                                      27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
constexpr unsigned kLengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr unsigned kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                        49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                        2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr unsigned kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr unsigned kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Coded {
  unsigned symbol;
  uint32_t extra;
  unsigned extraBits;
};

// Lengths 3 to 258 take the last base not above them: 100 gives base 99, so symbol 279 with 1 in 4
// extra bits. Longer ones need 285, whose 16 bits hold length - 3; via285 forces that form on a
// short match.
Coded LengthCode(const Token& token) {
  if (token.length < 3 || token.length > 65538) throw std::invalid_argument("match length out of range");
  if (token.via285 || token.length > 258) return Coded{285, token.length - 3, 16};
  unsigned i = 27;
  while (kLengthBase[i] > token.length) --i;
  return Coded{257 + i, token.length - kLengthBase[i], kLengthExtra[i]};
}

// Takes the last base not above the distance: 100 gives code 13, base 97, with 3 in 5 extra bits.
// The top distance, 65536, is 49153 + 16383, which fills all 14 bits of code 31.
Coded DistanceCode(unsigned distance) {
  if (distance < 1 || distance > 65536) throw std::invalid_argument("match distance out of range");
  unsigned i = 31;
  while (kDistanceBase[i] > distance) --i;
  return Coded{i, distance - kDistanceBase[i], kDistanceExtra[i]};
}

}  // namespace

std::vector<Token> Literals(const std::string& text) {
  std::vector<Token> tokens;
  for (char c : text) tokens.push_back(Token::Literal(static_cast<unsigned char>(c)));
  return tokens;
}

// Within a length, ascending symbols get consecutive codes: lengths {2, 1, 3, 3} yield 10, 0, 110,
// 111 in binary. Each length must be at most 15. A symbol of length 0 keeps code 0, so callers
// test the length, not the code.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  unsigned perLength[16] = {};
  for (uint8_t length : lengths) ++perLength[length];
  // Symbols without a code must not count, or they would push up the first code of every length.
  perLength[0] = 0;
  uint32_t next[16] = {};
  for (unsigned length = 1, code = 0; length < 16; ++length) {
    code = (code + perLength[length - 1]) << 1;
    next[length] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) codes[symbol] = next[lengths[symbol]]++;
  }
  return codes;
}

std::vector<uint8_t> FixedLiteralLengths() {
  // Symbols 286 and 287 are never written but must be counted: without them the 9-bit codes would
  // start at 396 instead of 400.
  std::vector<uint8_t> lengths(288, 8);
  for (unsigned s = 144; s < 256; ++s) lengths[s] = 9;
  for (unsigned s = 256; s < 280; ++s) lengths[s] = 7;
  return lengths;
}

std::vector<uint8_t> FixedDistanceLengths() { return std::vector<uint8_t>(32, 5); }

// Fills each byte from its lowest bit, lowest bit of value first: 1 in 1 bit, then 2 in 2 bits,
// leave 5 pending. A count of 0 writes nothing, as codes without extra bits need.
void Deflate64Writer::Bits(uint32_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    pending_ |= ((value >> i) & 1u) << pendingCount_;
    if (++pendingCount_ == 8) {
      bytes_.push_back(static_cast<char>(pending_));
      pending_ = 0;
      pendingCount_ = 0;
    }
  }
}

// Codes go out highest bit first, the reverse of Bits, hence one call per bit.
void Deflate64Writer::Huffman(uint32_t code, unsigned length) {
  for (unsigned i = length; i-- > 0;) Bits((code >> i) & 1u, 1);
}

// Pads only the copy with zero bits, so further blocks can still follow at the exact bit.
std::string Deflate64Writer::Bytes() const {
  std::string bytes = bytes_;
  if (pendingCount_ > 0) bytes.push_back(static_cast<char>(pending_));
  return bytes;
}

void Deflate64Writer::Stored(const std::string& data, bool last) {
  if (data.size() > 65535) throw std::invalid_argument("stored block too long");
  Bits(last ? 1 : 0, 1);
  Bits(0, 2);
  // The length field starts on a byte boundary. Padding when already there would add a whole zero
  // byte. The alignment also lets data go straight into bytes_ below, past the pending byte.
  if (pendingCount_ > 0) Bits(0, 8 - pendingCount_);
  const auto length = static_cast<uint32_t>(data.size());
  Bits(length, 16);
  Bits(~length & 0xFFFF, 16);
  bytes_ += data;
}

void Deflate64Writer::Fixed(const std::vector<Token>& tokens, bool last) {
  Bits(last ? 1 : 0, 1);
  Bits(1, 2);
  Tokens(tokens, FixedLiteralLengths(), FixedDistanceLengths());
}

void Deflate64Writer::Tokens(const std::vector<Token>& tokens, const std::vector<uint8_t>& literalLengths,
                             const std::vector<uint8_t>& distanceLengths) {
  const std::vector<uint32_t> literalCodes = CanonicalCodes(literalLengths);
  const std::vector<uint32_t> distanceCodes = CanonicalCodes(distanceLengths);
  auto literal = [&](unsigned symbol) {
    if (symbol >= literalLengths.size() || literalLengths[symbol] == 0) throw std::invalid_argument("no code");
    Huffman(literalCodes[symbol], literalLengths[symbol]);
  };
  for (const Token& token : tokens) {
    if (token.length == 0) {
      literal(token.literal);
      continue;
    }
    const Coded length = LengthCode(token);
    literal(length.symbol);
    Bits(length.extra, length.extraBits);
    const Coded distance = DistanceCode(token.distance);
    if (distance.symbol >= distanceLengths.size() || distanceLengths[distance.symbol] == 0) {
      throw std::invalid_argument("no distance code");
    }
    Huffman(distanceCodes[distance.symbol], distanceLengths[distance.symbol]);
    Bits(distance.extra, distance.extraBits);
  }
  // Ends the block: literalLengths must give 256 a code, or even an empty token list throws.
  literal(256);
}

void Deflate64Writer::Dynamic(const std::vector<Token>& tokens, const std::vector<uint8_t>& literalLengths,
                              const std::vector<uint8_t>& distanceLengths, bool last) {
  DynamicHeader(literalLengths, distanceLengths, last);
  Tokens(tokens, literalLengths, distanceLengths);
}

void Deflate64Writer::DynamicHeader(const std::vector<uint8_t>& literalLengths,
                                    const std::vector<uint8_t>& distanceLengths, bool last) {
  if (literalLengths.size() < 257 || literalLengths.size() > 288 || distanceLengths.empty() ||
      distanceLengths.size() > 32) {
    throw std::invalid_argument("code length counts out of range");
  }
  std::vector<CodeLengthSymbol> symbols;
  // One list for both alphabets, so a run may cross from literal into distance lengths.
  std::vector<uint8_t> all = literalLengths;
  all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
  for (size_t i = 0; i < all.size();) {
    size_t run = 1;
    while (i + run < all.size() && all[i + run] == all[i]) ++run;
    // 18 covers 11 to 138 zeros: a run of 140 becomes one 18 with extra 127, then two plain zeros.
    if (all[i] == 0 && run >= 11) {
      const size_t count = std::min<size_t>(run, 138);
      symbols.push_back({18, static_cast<uint32_t>(count - 11)});
      i += count;
    } else if (all[i] == 0 && run >= 3) {
      symbols.push_back({17, static_cast<uint32_t>(run - 3)});
      i += run;
    } else if (run >= 4) {
      // 16 repeats the length before it 3 to 6 times, so one is written plainly first: ten 8s
      // become 8, a 16 with extra 3, and three plain 8s.
      const size_t count = std::min<size_t>(run - 1, 6);
      symbols.push_back({all[i], 0});
      symbols.push_back({16, static_cast<uint32_t>(count - 3)});
      i += 1 + count;
    } else {
      symbols.push_back({all[i], 0});
      i += 1;
    }
  }
  DynamicHeaderRaw(static_cast<unsigned>(literalLengths.size()), static_cast<unsigned>(distanceLengths.size()),
                   symbols, last);
}

// Writes symbols as given, without comparing the number of lengths they expand to with the two
// counts; DynamicHeader passes symbols that match.
void Deflate64Writer::DynamicHeaderRaw(unsigned literalCount, unsigned distanceCount,
                                       const std::vector<CodeLengthSymbol>& symbols, bool last) {
  Bits(last ? 1 : 0, 1);
  Bits(2, 2);
  Bits(literalCount - 257, 5);
  Bits(distanceCount - 1, 5);
  Bits(19 - 4, 4);
  // The code-length code: 4 bits for most symbols, 5 for lengths 1 to 6 (13 * 1/16 + 6 * 1/32 = 1).
  std::vector<uint8_t> codeLengthLengths(19, 4);
  for (unsigned s = 1; s <= 6; ++s) codeLengthLengths[s] = 5;
  for (unsigned i = 0; i < 19; ++i) Bits(codeLengthLengths[kCodeLengthOrder[i]], 3);
  const std::vector<uint32_t> codes = CanonicalCodes(codeLengthLengths);
  for (const CodeLengthSymbol& s : symbols) {
    Huffman(codes[s.symbol], codeLengthLengths[s.symbol]);
    Bits(s.extra, s.symbol == 16 ? 2 : s.symbol == 17 ? 3 : s.symbol == 18 ? 7 : 0);
  }
}

std::string Expand(const std::vector<Token>& tokens, std::string history) {
  for (const Token& token : tokens) {
    if (token.length == 0) {
      history.push_back(static_cast<char>(token.literal));
      continue;
    }
    if (token.distance > history.size()) throw std::invalid_argument("match reaches before the stream");
    // Copying byte by byte lets a match overlap its own output: "ab" with distance 1 and length 3
    // becomes "abbb".
    for (unsigned i = 0; i < token.length; ++i) history.push_back(history[history.size() - token.distance]);
  }
  return history;
}

}  // namespace zrvarn::test
