// deflate64_stream.h -- Deflate64 streams made to order, block by block, for the decoder's tests.
//
// The writer knows nothing of matching: the test says which literals and
// matches a block holds, and which codes carry them, so that a stream reaches
// exactly the corner it is meant to (a match through length code 285, a
// distance through code 31, a code that needs a second-level table).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrvarn::test {

// A literal byte, or a match of length bytes from distance back.
struct Token {
  static Token Literal(unsigned char byte) { return Token{byte, 0, 0, false}; }
  static Token Match(unsigned length, unsigned distance) { return Token{0, length, distance, false}; }
  // The match through length code 285 whatever its length (3 to 65538).
  static Token MatchVia285(unsigned length, unsigned distance) { return Token{0, length, distance, true}; }

  unsigned char literal;
  unsigned length;  // 0 for a literal
  unsigned distance;
  bool via285;
};

// Literals of every byte of text.
std::vector<Token> Literals(const std::string& text);

class Deflate64Writer {
 public:
  // A stored block of at most 65535 bytes.
  void Stored(const std::string& data, bool last);
  // A block in the fixed codes, ended by its end-of-block code.
  void Fixed(const std::vector<Token>& tokens, bool last);
  // A block in the codes of these lengths (a literal/length length for each
  // of 257 to 288 symbols, a distance length for each of 1 to 32), which must
  // give a code to every symbol the tokens and the end of the block use.
  // The lengths are sent with the code-length code's repeats (16, 17, 18).
  void Dynamic(const std::vector<Token>& tokens, const std::vector<uint8_t>& literalLengths,
               const std::vector<uint8_t>& distanceLengths, bool last);
  // The header of a dynamic block and its code lengths, as Dynamic sends
  // them; the block's codes follow through Huffman().
  void DynamicHeader(const std::vector<uint8_t>& literalLengths, const std::vector<uint8_t>& distanceLengths,
                     bool last);
  // A dynamic block header whose code lengths are these code-length symbols
  // (0-15, or 16-18 with their repeat count's extra bits), sent as they are.
  struct CodeLengthSymbol {
    unsigned symbol;
    uint32_t extra;
  };
  void DynamicHeaderRaw(unsigned literalCount, unsigned distanceCount, const std::vector<CodeLengthSymbol>& symbols,
                        bool last);

  // Raw bits, the first in the lowest bit, and a Huffman code, its first bit
  // the highest: for what the methods above will not make.
  void Bits(uint32_t value, unsigned count);
  void Huffman(uint32_t code, unsigned length);

  // The stream so far, its last byte padded with 0 bits.
  std::string Bytes() const;

 private:
  void Tokens(const std::vector<Token>& tokens, const std::vector<uint8_t>& literalLengths,
              const std::vector<uint8_t>& distanceLengths);

  std::string bytes_;
  uint32_t pending_ = 0;
  unsigned pendingCount_ = 0;
};

// The canonical codes (RFC 1951, 3.2.2) of a list of code lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths);

// The bytes that tokens give after history (which matches may reach into).
std::string Expand(const std::vector<Token>& tokens, std::string history = "");

// Code lengths of the fixed block codes: 288 literal/length, 32 distance.
std::vector<uint8_t> FixedLiteralLengths();
std::vector<uint8_t> FixedDistanceLengths();

}  // namespace zrvarn::test
