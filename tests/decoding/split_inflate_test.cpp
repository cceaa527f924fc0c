// split_inflate_test.cpp -- one deflate stream decoded in chunks on several threads against zlib's one-thread inflate.
//
// Each stream is one that a writer makes (zlib at its levels and
// strategies, flushes at fixed and random points, stored blocks) or one
// made to trouble the guesses: matches reaching the full 32 KiB back across
// a chunk's edge, stored data that hold deflate streams of their own (whose
// block headers are true ones, in the wrong place), random data. Each is
// split into 1, 4 and 16 chunks and decoded on 1, 4 and 16 threads: the
// bytes must be zlib's. Where the split decoder falls back, the bytes it
// gave must be the start of zlib's output, so that one decoder can go on
// after them; damaged streams (a flipped bit, a cut) must end as zlib ends.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/extract/decoding/split_inflate.h"

namespace zrvarn::test {
namespace {

using decoding::DeflateBytes;
using decoding::SplitInflate;
using decoding::SplitOptions;
using decoding::SplitReport;
using decoding::SplitStatus;
using Bytes = std::vector<unsigned char>;

struct Decoded {
  bool ended = false;
  Bytes output;
};

Decoded ZlibInflate(const Bytes& stream) {
  Decoded decoded;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return decoded;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  unsigned char buffer[1 << 16];
  int code;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    code = inflate(&z, Z_NO_FLUSH);
    decoded.output.insert(decoded.output.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (code == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  decoded.ended = code == Z_STREAM_END;
  inflateEnd(&z);
  return decoded;
}

// How a stream is written: the level and strategy, and flushes every
// flushEvery bytes of input (0: none; with randomFlush, at random points
// about that far apart).
struct Writing {
  int level = 6;
  int strategy = Z_DEFAULT_STRATEGY;
  int flush = Z_NO_FLUSH;
  size_t flushEvery = 0;
  bool randomFlush = false;
};

Bytes ZlibDeflate(const Bytes& data, const Writing& writing) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, writing.level, Z_DEFLATED, -MAX_WBITS, 8, writing.strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + (data.size() / 1024 + 16) * 8);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::mt19937 random(7);
  size_t at = 0;
  while (at < data.size()) {
    size_t piece = data.size() - at;
    if (writing.flushEvery > 0) {
      piece = writing.randomFlush ? 1 + random() % (2 * writing.flushEvery) : writing.flushEvery;
      piece = std::min(piece, data.size() - at);
    }
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(piece);
    at += piece;
    const int flush = at == data.size() ? Z_FINISH : writing.flushEvery > 0 ? writing.flush : Z_NO_FLUSH;
    deflate(&z, flush);
  }
  if (data.empty()) deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Lines of words and numbers, as logs and dumps have.
Bytes MixedText(size_t size, unsigned seed) {
  static const char* const kWords[] = {"the",   "archive", "entry",  "block", "window", "marker", "chunk",
                                       "deflate", "thread", "offset", "value", "record", "name",   "data"};
  std::mt19937 random(seed);
  Bytes text;
  text.reserve(size + 64);
  while (text.size() < size) {
    const std::string line = std::to_string(random() % 100000) + " " + kWords[random() % 14] + " " +
                             kWords[random() % 14] + "=" + std::to_string(random() % 977) + "\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  text.resize(size);
  return text;
}

Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

// Bits written lowest first, as deflate reads them.
class BitWriter {
 public:
  void Put(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) PutBit((value >> i) & 1);
  }
  // A Huffman code, whose bits go out from its highest.
  void PutCode(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) PutBit((code >> i) & 1);
  }
  void AlignToByte() {
    while (bits_ != 0) PutBit(0);
  }
  void PutByte(unsigned char byte) { Put(byte, 8); }
  Bytes& bytes() { return bytes_; }

 private:
  void PutBit(unsigned bit) {
    if (bits_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<unsigned char>(bit << bits_);
    bits_ = (bits_ + 1) & 7;
  }
  Bytes bytes_;
  unsigned bits_ = 0;
};

void PutStored(BitWriter& writer, const Bytes& data, size_t from, size_t size, bool last) {
  writer.Put(last ? 1 : 0, 1);
  writer.Put(0, 2);
  writer.AlignToByte();
  writer.Put(static_cast<uint32_t>(size), 16);
  writer.Put(static_cast<uint32_t>(~size & 0xFFFF), 16);
  for (size_t i = 0; i < size; ++i) writer.PutByte(data[from + i]);
}

// Fixed-code length 258 (code 285) at distance 32768 (code 29, 13 extra bits of 8191).
void PutFarMatch(BitWriter& writer) {
  writer.PutCode(0xC0 + (285 - 280), 8);
  writer.PutCode(29, 5);
  writer.Put(8191, 13);
}

// Stored random blocks, each followed by a short stored block and a fixed
// block of matches 32768 bytes back: those reach over the short block into
// the random bytes, across wherever a chunk starts at the short block.
Bytes FarMatches(size_t rounds, Bytes& content) {
  BitWriter writer;
  const Bytes random = RandomBytes(40000, 11);
  for (size_t round = 0; round < rounds; ++round) {
    PutStored(writer, random, 0, random.size(), false);
    PutStored(writer, random, 100, 10, false);
    content.insert(content.end(), random.begin(), random.end());
    content.insert(content.end(), random.begin() + 100, random.begin() + 110);
    writer.Put(0, 1);
    writer.Put(1, 2);
    for (int i = 0; i < 60; ++i) {
      PutFarMatch(writer);
      for (int j = 0; j < 258; ++j) content.push_back(content[content.size() - 32768]);
    }
    writer.PutCode(0, 7);  // end of block
  }
  writer.Put(1, 1);
  writer.Put(1, 2);
  writer.PutCode(0, 7);
  return writer.bytes();
}

// The split decoder, then zlib after the bytes it gave when it falls back.
struct SplitRun {
  Decoded decoded;
  SplitReport report;
  bool prefixAgrees = true;  // the bytes given before a fallback are zlib's first ones
};

// Stored and incompressible streams are split too unless minRatio is given,
// so that their guesses are tried.
SplitRun SplitThenOne(const Bytes& stream, unsigned threads, size_t chunks, double minRatio = 0) {
  SplitRun run;
  SplitOptions options;
  options.threads = threads;
  options.minFirstChunkRatio = minRatio;
  options.chunkBytes = std::max<size_t>(1, (stream.size() + chunks - 1) / chunks);
  DeflateBytes bytes{stream.data(), stream.size()};
  Bytes& out = run.decoded.output;
  run.report = SplitInflate(bytes, options, [&out](const unsigned char* data, size_t size) {
    out.insert(out.end(), data, data + size);
    return true;
  });
  EXPECT_EQ(run.report.given, out.size());
  EXPECT_EQ(run.report.crc, static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size()))));
  if (run.report.status == SplitStatus::kEnd) {
    run.decoded.ended = true;
    return run;
  }
  const Decoded one = ZlibInflate(stream);
  run.prefixAgrees = one.output.size() >= out.size() && std::equal(out.begin(), out.end(), one.output.begin());
  out.insert(out.end(), one.output.begin() + std::min(out.size(), one.output.size()), one.output.end());
  run.decoded.ended = one.ended;
  return run;
}

struct StreamCase {
  const char* name;
  Bytes (*make)();
};

Bytes Text() { return MixedText(3u << 20, 1); }

// Deflate streams one after another, as data to deflate again: their block
// headers are true ones, in the wrong place.
Bytes InnerStreams(int level) {
  Bytes inner;
  for (unsigned seed = 0; seed < 8; ++seed) {
    const Bytes one = ZlibDeflate(MixedText(1u << 20, seed), {level});
    inner.insert(inner.end(), one.begin(), one.end());
  }
  return inner;
}

const StreamCase kStreams[] = {
    {"level1", [] { return ZlibDeflate(Text(), {1}); }},
    {"level6", [] { return ZlibDeflate(Text(), {6}); }},
    {"level9", [] { return ZlibDeflate(Text(), {9}); }},
    {"huffman_only", [] { return ZlibDeflate(Text(), {6, Z_HUFFMAN_ONLY}); }},
    {"rle", [] { return ZlibDeflate(Text(), {6, Z_RLE}); }},
    {"fixed", [] { return ZlibDeflate(Text(), {6, Z_FIXED}); }},
    {"stored", [] { return ZlibDeflate(Text(), {0}); }},
    {"full_flush_regular", [] { return ZlibDeflate(Text(), {6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 50000}); }},
    {"full_flush_random", [] { return ZlibDeflate(Text(), {6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 30000, true}); }},
    {"sync_flush_regular", [] { return ZlibDeflate(Text(), {6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 40000}); }},
    {"sync_flush_random", [] { return ZlibDeflate(Text(), {1, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 700, true}); }},
    {"far_matches", [] {
       Bytes content;
       return FarMatches(40, content);
     }},
    {"deflate_inside_stored", [] { return ZlibDeflate(InnerStreams(6), {0}); }},
    {"deflate_inside_level1", [] { return ZlibDeflate(InnerStreams(9), {1}); }},
    {"random", [] { return ZlibDeflate(RandomBytes(2u << 20, 3), {6}); }},
    {"empty", [] { return ZlibDeflate(Bytes(), {6}); }},
    {"tiny", [] { return ZlibDeflate(MixedText(100, 2), {6}); }},
};

class SplitInflateStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SplitInflateStreams, GivesZlibsBytesAtEveryCount) {
  const Bytes stream = GetParam().make();
  const Decoded one = ZlibInflate(stream);
  ASSERT_TRUE(one.ended);
  unsigned wrong = 0;
  unsigned fallBacks = 0;
  unsigned redone = 0;
  for (size_t chunks : {1, 4, 16}) {
    for (unsigned threads : {1u, 4u, 16u}) {
      SCOPED_TRACE("chunks " + std::to_string(chunks) + ", threads " + std::to_string(threads));
      const SplitRun run = SplitThenOne(stream, threads, chunks);
      EXPECT_TRUE(run.decoded.ended);
      EXPECT_TRUE(run.prefixAgrees);
      EXPECT_TRUE(run.decoded.output == one.output);
      wrong += run.report.wrongGuesses;
      redone += run.report.redone;
      if (run.report.status != SplitStatus::kEnd) ++fallBacks;
    }
  }
  // What the guesses cost, for the notes on the split decoder.
  RecordProperty("wrong_guesses", static_cast<int>(wrong));
  RecordProperty("fall_backs", static_cast<int>(fallBacks));
  RecordProperty("redone", static_cast<int>(redone));
}

INSTANTIATE_TEST_SUITE_P(Writers, SplitInflateStreams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(SplitInflate, StreamsOfManyBlocksAreSplitWithoutFallingBack) {
  // Where blocks start often, every chunk's guess holds or is redone: the
  // split decoder ends the stream itself.
  const Bytes stream = ZlibDeflate(Text(), {6});
  const SplitRun run = SplitThenOne(stream, 4, 16);
  EXPECT_EQ(run.report.status, SplitStatus::kEnd);
  EXPECT_EQ(run.report.chunks, 16u);
}

TEST(SplitInflate, AStreamOfFixedBlocksIsLeftToOneDecoder) {
  // No block starts where a chunk may end: the first chunk runs past its
  // span, and one decoder gets the whole stream.
  const Bytes stream = ZlibDeflate(Text(), {6, Z_FIXED});
  const SplitRun run = SplitThenOne(stream, 4, 16);
  EXPECT_EQ(run.report.status, SplitStatus::kFallBack);
  EXPECT_EQ(run.report.given, 0u);
  EXPECT_TRUE(run.decoded.output == ZlibInflate(stream).output);
}

// Random bytes of an eighth of the text's deflated size, then the text: the
// first chunk of sixteen does not compress, nor half the second.
Bytes RandomThenText() {
  Bytes data = RandomBytes(ZlibDeflate(Text(), {6}).size() / 8, 5);
  const Bytes text = Text();
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

TEST(SplitInflate, IncompressibleStreamsAreDeclinedAtTheFirstChunks) {
  // Stored or random data give one decoder the whole stream, nothing given;
  // streams that compress are split as before, also when their first chunk
  // does not.
  struct DeclineCase {
    const char* name;
    Bytes stream;
    bool declined;
  };
  const DeclineCase cases[] = {
      {"stored", ZlibDeflate(Text(), {0}), true},
      {"random", ZlibDeflate(RandomBytes(2u << 20, 3), {6}), true},
      {"deflate_inside_stored", ZlibDeflate(InnerStreams(6), {0}), true},
      {"level1", ZlibDeflate(Text(), {1}), false},
      {"huffman_only", ZlibDeflate(Text(), {6, Z_HUFFMAN_ONLY}), false},
      {"random_then_text", ZlibDeflate(RandomThenText(), {6}), false},
  };
  for (const DeclineCase& c : cases) {
    for (unsigned threads : {1u, 4u, 16u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      const SplitRun run = SplitThenOne(c.stream, threads, 16, SplitOptions().minFirstChunkRatio);
      EXPECT_EQ(run.report.declined, c.declined);
      EXPECT_EQ(run.report.status, c.declined ? SplitStatus::kFallBack : SplitStatus::kEnd);
      EXPECT_EQ(run.report.given == 0, c.declined);
      EXPECT_TRUE(run.decoded.output == ZlibInflate(c.stream).output);
    }
  }
}

TEST(SplitInflate, FarMatchesAreResolvedAcrossChunks) {
  Bytes content;
  const Bytes stream = FarMatches(40, content);
  ASSERT_TRUE(ZlibInflate(stream).output == content);
  const SplitRun run = SplitThenOne(stream, 4, 16);
  EXPECT_EQ(run.report.status, SplitStatus::kEnd);
  EXPECT_GT(run.report.chunks, 1u);
  EXPECT_TRUE(run.decoded.output == content);
}

// Damage: a flipped bit or a cut near the start, in the middle, near the end.
TEST(SplitInflate, DamageEndsAsOneDecoderEnds) {
  const Bytes clean = ZlibDeflate(MixedText(2u << 20, 5), {6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 20000});
  std::vector<Bytes> damaged;
  for (double where : {0.001, 0.5, 0.999}) {
    const size_t at = static_cast<size_t>(where * static_cast<double>(clean.size()));
    for (unsigned bit : {0u, 3u, 7u}) {
      Bytes flipped = clean;
      flipped[at] ^= static_cast<unsigned char>(1u << bit);
      damaged.push_back(flipped);
    }
    damaged.emplace_back(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(at));
  }
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE("damage " + std::to_string(i));
    const Decoded one = ZlibInflate(damaged[i]);
    for (unsigned threads : {1u, 4u, 16u}) {
      const SplitRun run = SplitThenOne(damaged[i], threads, 16);
      EXPECT_TRUE(run.prefixAgrees);
      EXPECT_EQ(run.decoded.ended, one.ended);
      EXPECT_TRUE(run.decoded.output == one.output);
    }
  }
}

TEST(SplitInflate, SinkStopsTheDecoding) {
  const Bytes stream = ZlibDeflate(Text(), {6});
  SplitOptions options;
  options.threads = 4;
  options.chunkBytes = 64u << 10;
  size_t calls = 0;
  const SplitReport report = SplitInflate({stream.data(), stream.size()}, options, [&calls](const unsigned char*, size_t) {
    return ++calls < 3;
  });
  EXPECT_EQ(report.status, SplitStatus::kStopped);
  EXPECT_EQ(calls, 3u);
}

TEST(SplitInflate, ChunkStartsAreFoundAtTrueBlocks) {
  // In a stream of dynamic blocks, the first start found after any bit is
  // the block that decoding from the stream's start reaches.
  const Bytes stream = ZlibDeflate(MixedText(1u << 20, 9), {6});
  const DeflateBytes bytes{stream.data(), stream.size()};
  uint64_t start = 0;
  ASSERT_TRUE(decoding::FindChunkStart(bytes, stream.size() * 4, stream.size() * 8, start));
  const std::vector<unsigned char> none;
  const decoding::DecodedChunk from0 = decoding::DecodeChunk(bytes, 0, start, &none, SIZE_MAX);
  EXPECT_EQ(from0.status, decoding::ChunkStatus::kStopped);
  EXPECT_EQ(from0.endBit, start);
}

TEST(SplitInflate, SpansShortOfTheEndNeedInputWhereTheStreamIsCut) {
  const Bytes stream = ZlibDeflate(MixedText(1u << 20, 4), {6});
  const std::vector<unsigned char> none;
  struct SpanCase {
    bool ends;
    decoding::ChunkStatus status;
  };
  for (const SpanCase& span : {SpanCase{false, decoding::ChunkStatus::kNeedInput},
                               SpanCase{true, decoding::ChunkStatus::kDamaged}}) {
    const DeflateBytes bytes{stream.data(), 5000, 0, span.ends};
    EXPECT_EQ(decoding::DecodeChunk(bytes, 0, decoding::kNoStop, &none, SIZE_MAX).status, span.status);
  }
}

TEST(SplitInflate, ASpanFindsTheStartsTheWholeStreamFinds) {
  const Bytes stream = ZlibDeflate(MixedText(1u << 20, 6), {6});
  const DeflateBytes whole{stream.data(), stream.size()};
  for (size_t from : {size_t{1000}, stream.size() / 3, stream.size() / 2}) {
    SCOPED_TRACE("from byte " + std::to_string(from));
    const DeflateBytes span{stream.data() + from, 200000, from, false};
    uint64_t inWhole = 0;
    uint64_t inSpan = 0;
    ASSERT_TRUE(decoding::FindChunkStart(whole, from * 8, (from + 100000) * 8, inWhole));
    ASSERT_TRUE(decoding::FindChunkStart(span, from * 8, (from + 100000) * 8, inSpan));
    EXPECT_EQ(inSpan, inWhole);
    const decoding::DecodedChunk a = decoding::DecodeChunk(whole, inWhole, inWhole + 1, nullptr, SIZE_MAX);
    const decoding::DecodedChunk b = decoding::DecodeChunk(span, inSpan, inSpan + 1, nullptr, SIZE_MAX);
    EXPECT_EQ(a.status, decoding::ChunkStatus::kStopped);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.endBit, a.endBit);
    EXPECT_TRUE(std::equal(a.symbols.data() + a.prefix, a.symbols.data() + a.end, b.symbols.data() + b.prefix,
                           b.symbols.data() + b.end));
  }
}

}  // namespace
}  // namespace zrvarn::test
