// deflate_reference_test.cpp -- the library's deflate decoder against zlib's inflate on the same streams.
//
// zlib is the reference: streams written by zlib's deflate at every level and
// strategy, then each of them with single bits flipped and cut short at many
// lengths, go through both. The decoder must end where zlib ends, with the
// same bytes, and fail where zlib fails; whatever it gives before a failure
// is what zlib gives there too (one output is a prefix of the other). It is
// fed whole and in odd pieces on both sides, so that its state survives
// every split.
//
// One difference is ISA-L's by design: zlib refuses a block whose
// literal/length or distance code lengths do not make a complete prefix
// code, while ISA-L builds its tables from them and decodes on. There the
// decoder may go on where zlib stops (still giving zlib's bytes up to that
// point); what it gives then is what the entry's size and CRC-32 judge.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "address_space.h"
#include "src/extract/decoding/entry_decoder.h"
#include "test_support.h"

namespace zrvarn::test {
namespace {

using decoding::DecodeBuffers;
using decoding::DecodeStatus;

// zlib's reasons for a code that is not a complete prefix code.
bool IsIncompleteCodeSet(const std::string& message) {
  return message == "invalid literal/lengths set" || message == "invalid distances set";
}

#if ZR_VARN_WITH_ISAL
constexpr bool kDecodesIncompleteCodeSets = true;
#else
constexpr bool kDecodesIncompleteCodeSets = false;
#endif

// Room for this much more than the content: a stream that goes on past it
// is not one zlib ends on either.
constexpr size_t kSlack = 1 << 16;

// One decoding's result: ended (the data came to their end), or not, with
// the bytes given either way.
struct Decoded {
  bool ended = false;
  std::string output;
  std::string message;  // zlib's reason, when it fails
};

// zlib's raw inflate over the whole stream at once.
Decoded ZlibInflate(const std::string& stream, size_t room) {
  Decoded decoded;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return decoded;
  std::string out(room, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  decoded.ended = inflate(&z, Z_FINISH) == Z_STREAM_END;
  if (!decoded.ended) decoded.message = z.msg != nullptr ? z.msg : "cut short";
  out.resize(z.total_out);
  decoded.output = out;
  inflateEnd(&z);
  return decoded;
}

// At most `in` compressed bytes and room for at most `out` decoded ones a call.
struct Feeding {
  const char* name;
  size_t in;
  size_t out;
};

constexpr Feeding kFeedings[] = {
    {"whole", SIZE_MAX, SIZE_MAX},
    {"odd_pieces", 7, 13},
    {"buffer_edges", 8191, 8193},
};

// The library's decoder of method 8 over stream, fed as feeding says, with
// room in total for room bytes. trouble tells what went wrong in the feeding
// itself (a status the decoder may not give, no progress).
Decoded LibraryInflate(const std::string& stream, size_t room, const Feeding& feeding, std::string& trouble) {
  Decoded decoded;
  decoding::EntryCoding coding;
  coding.method = decoding::kMethodDeflate;
  coding.compressedSize = stream.size();
  coding.uncompressedSize = room;
  DecodeStatus made = DecodeStatus::kProgress;
  std::unique_ptr<decoding::EntryDecoder> decoder = decoding::MakeDecoder(coding, made);
  if (!decoder) {
    trouble = "no decoder";
    return decoded;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
  size_t at = 0;
  int idle = 0;
  std::vector<unsigned char> buffer;
  for (;;) {
    const size_t inSize = std::min(feeding.in, stream.size() - at);
    const size_t left = room - decoded.output.size();
    buffer.resize(std::min(feeding.out, left));
    DecodeBuffers buffers;
    buffers.in = data + at;
    buffers.inSize = inSize;
    buffers.out = buffer.data();
    buffers.outSize = buffer.size();
    buffers.inputEnds = at + inSize == stream.size();
    const DecodeStatus status = decoder->Decode(buffers);
    const size_t taken = inSize - buffers.inSize;
    const size_t given = buffer.size() - buffers.outSize;
    at += taken;
    decoded.output.append(reinterpret_cast<const char*>(buffer.data()), given);
    if (status == DecodeStatus::kEnd) {
      decoded.ended = true;
      return decoded;
    }
    if (status == DecodeStatus::kDamaged) return decoded;
    if (status != DecodeStatus::kProgress) {
      trouble = "a status other than progress, end or damaged";
      return decoded;
    }
    if (decoded.output.size() == room) return decoded;  // no room left: not ended within it
    idle = taken == 0 && given == 0 ? idle + 1 : 0;
    if (idle > 2) {
      trouble = "no progress in three calls in a row";
      return decoded;
    }
  }
}

// zlib's raw deflate of content in one call, or in pieces with a flush
// between them (so that the stream holds several blocks, some of them empty
// stored ones).
std::string ZlibDeflate(const std::string& content, int level, int strategy, size_t piece, int flush) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(content.size())) + 64 * (content.size() / piece + 1), '\0');
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  for (size_t at = 0; at < content.size(); at += piece) {
    const size_t n = std::min(piece, content.size() - at);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + at));
    z.avail_in = static_cast<uInt>(n);
    deflate(&z, at + n == content.size() ? Z_FINISH : flush);
  }
  if (content.empty()) deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string TextLike(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the ", "archive ", "entry ", "of ", "a ", "deflate ", "stream ",
                                       "window ", "block\n", "Huffman ", "code ", "length, ", "distance. "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
  text.resize(size);
  return text;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

struct StreamCase {
  std::string name;
  std::string content;
  std::string stream;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

// zlib's streams of contents that reach every kind of block and the edges
// of the window and of the buffers.
std::vector<StreamCase> Streams() {
  struct Content {
    const char* name;
    std::string bytes;
  };
  const std::vector<Content> contents = {
      {"empty", ""},
      {"one_byte", "x"},
      {"text", TextLike(150000, 1)},
      {"text_window_edge", TextLike(32768 + 1, 2)},
      {"random", RandomBytes(70000, 3)},
      {"runs", std::string(70000, 'a') + TextLike(5000, 4)},
      {"mixed", TextLike(40000, 5) + RandomBytes(30000, 6) + std::string(40000, '\0') + TextLike(20000, 7)},
  };
  struct Coding {
    const char* name;
    int level;
    int strategy;
    size_t piece;
    int flush;
  };
  constexpr Coding kCodings[] = {
      {"stored", 0, Z_DEFAULT_STRATEGY, SIZE_MAX, Z_NO_FLUSH},
      {"level1", 1, Z_DEFAULT_STRATEGY, SIZE_MAX, Z_NO_FLUSH},
      {"level6", 6, Z_DEFAULT_STRATEGY, SIZE_MAX, Z_NO_FLUSH},
      {"level9", 9, Z_DEFAULT_STRATEGY, SIZE_MAX, Z_NO_FLUSH},
      {"fixed_codes", 6, Z_FIXED, SIZE_MAX, Z_NO_FLUSH},
      {"huffman_only", 6, Z_HUFFMAN_ONLY, SIZE_MAX, Z_NO_FLUSH},
      {"rle", 6, Z_RLE, SIZE_MAX, Z_NO_FLUSH},
      {"sync_flushes", 6, Z_DEFAULT_STRATEGY, 10007, Z_SYNC_FLUSH},
      {"full_flushes", 9, Z_DEFAULT_STRATEGY, 4099, Z_FULL_FLUSH},
  };
  std::vector<StreamCase> cases;
  for (const Content& content : contents) {
    for (const Coding& coding : kCodings) {
      StreamCase c;
      c.name = std::string(content.name) + "_" + coding.name;
      c.content = content.bytes;
      c.stream = ZlibDeflate(content.bytes, coding.level, coding.strategy, coding.piece, coding.flush);
      cases.push_back(c);
    }
  }
  return cases;
}

// Decodes stream with zlib and with the library's decoder in every feeding,
// and compares them.
void ExpectAsZlib(const std::string& stream, size_t room, const std::string& what) {
  const Decoded reference = ZlibInflate(stream, room);
  for (const Feeding& feeding : kFeedings) {
    std::string trouble;
    const Decoded decoded = LibraryInflate(stream, room, feeding, trouble);
    ASSERT_EQ(trouble, "") << what << ", " << feeding.name;
    const size_t common = std::min(decoded.output.size(), reference.output.size());
    ASSERT_TRUE(decoded.output.compare(0, common, reference.output, 0, common) == 0)
        << what << ", " << feeding.name << ": bytes that zlib does not give";
    if (kDecodesIncompleteCodeSets && !reference.ended && IsIncompleteCodeSet(reference.message)) continue;
    ASSERT_EQ(decoded.ended, reference.ended)
        << what << ", " << feeding.name << ": zlib " << (reference.ended ? "ends" : "fails (" + reference.message + ")")
        << " after " << reference.output.size() << " bytes, the decoder after " << decoded.output.size();
    if (reference.ended) {
      ASSERT_TRUE(decoded.output == reference.output) << what << ", " << feeding.name << ": other bytes";
    }
  }
}

class DeflateAgainstZlib : public testing::TestWithParam<StreamCase> {};

TEST_P(DeflateAgainstZlib, GivesTheContentOfEveryStream) {
  const StreamCase& c = GetParam();
  ASSERT_FALSE(c.stream.empty());
  ASSERT_TRUE(ZlibInflate(c.stream, c.content.size() + kSlack).output == c.content);
  ExpectAsZlib(c.stream, c.content.size() + kSlack, "the stream");
}

TEST_P(DeflateAgainstZlib, FailsWhereZlibFailsWhenCutShort) {
  const StreamCase& c = GetParam();
  // Every length up to 64 bytes, then lengths spread over the rest, and the
  // last bytes one by one.
  std::vector<size_t> lengths;
  for (size_t n = 0; n < std::min<size_t>(c.stream.size(), 64); ++n) lengths.push_back(n);
  for (size_t i = 1; i < 24; ++i) lengths.push_back(c.stream.size() * i / 24);
  for (size_t back = 1; back <= std::min<size_t>(c.stream.size(), 8); ++back) lengths.push_back(c.stream.size() - back);
  for (const size_t n : lengths) {
    ExpectAsZlib(c.stream.substr(0, n), c.content.size() + kSlack, "cut to " + std::to_string(n) + " bytes");
    if (HasFatalFailure()) return;
  }
}

TEST_P(DeflateAgainstZlib, DoesWhatZlibDoesWithAFlippedBit) {
  const StreamCase& c = GetParam();
  // Every bit of the first 64 bytes (the first block's header and code
  // lengths), then bits spread over the rest. Under the sanitizers, which
  // run each decoding many times slower, every fourth of those bits and a
  // third of the spread ones: the native run flips them all.
#ifdef ZRVARN_UNDER_SANITIZER
  constexpr size_t kHeaderStride = 4;
  constexpr int kSpread = 32;
#else
  constexpr size_t kHeaderStride = 1;
  constexpr int kSpread = 96;
#endif
  std::vector<size_t> bits;
  for (size_t bit = 0; bit < std::min<size_t>(c.stream.size(), 64) * 8; bit += kHeaderStride) bits.push_back(bit);
  std::mt19937 random(static_cast<uint32_t>(c.stream.size()));
  for (int i = 0; i < kSpread; ++i) bits.push_back(random() % (c.stream.size() * 8));
  for (const size_t bit : bits) {
    std::string flipped = c.stream;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    ExpectAsZlib(flipped, c.content.size() + kSlack, "bit " + std::to_string(bit) + " flipped");
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(ZlibStreams, DeflateAgainstZlib, testing::ValuesIn(Streams()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// Damaged data on which the inflate reports more input left than it was given
// (it hands back the bytes of its bit buffer, some read past what it had): the
// buffers still only move forward, by what was taken and given.
TEST(DeflateDecoder, NeverGivesBackMoreInputThanACallHad) {
  const unsigned char damaged[] = {0xcb, 0xff, 0x7e, 0xfe, 0xac, 0x1f, 0x3c, 0x1f, 0x00, 0x00, 0x03,
                                   0x01, 0x00, 0x00, 0xd2, 0xa1, 0x22, 0x01, 0x00, 0x00, 0x24};
  for (size_t piece : {size_t{1}, size_t{5}, sizeof damaged}) {
    decoding::EntryCoding coding;
    coding.method = decoding::kMethodDeflate;
    coding.compressedSize = sizeof damaged;
    coding.uncompressedSize = 1000;
    DecodeStatus status = DecodeStatus::kProgress;
    std::unique_ptr<decoding::EntryDecoder> decoder = decoding::MakeDecoder(coding, status);
    ASSERT_NE(decoder, nullptr);
    unsigned char out[40];
    size_t at = 0;
    for (int call = 0; call < 100 && status == DecodeStatus::kProgress; ++call) {
      DecodeBuffers buffers;
      buffers.in = damaged + at;
      buffers.inSize = std::min(piece, sizeof damaged - at);
      buffers.out = out;
      buffers.outSize = sizeof out;
      buffers.inputEnds = at + buffers.inSize == sizeof damaged;
      const size_t inSize = buffers.inSize;
      status = decoder->Decode(buffers);
      ASSERT_LE(buffers.inSize, inSize) << "piece " << piece << ", call " << call;
      ASSERT_LE(buffers.outSize, sizeof out) << "piece " << piece << ", call " << call;
      ASSERT_EQ(buffers.in, damaged + at + (inSize - buffers.inSize));
      at += inSize - buffers.inSize;
    }
    EXPECT_NE(status, DecodeStatus::kProgress) << "piece " << piece;
  }
}

}  // namespace
}  // namespace zrvarn::test
