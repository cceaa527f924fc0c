// entry_decoders_test.cpp -- each method's decoder over real writers' streams, fed whole and in pieces.
//
// The streams and their expected outcomes are written at build time by
// make_decoder_streams.py (cases.txt). Every case runs in every feeding: the
// whole input at once, input byte by byte, output byte by byte, and odd
// piece sizes on both sides, so that each decoder's state survives any split.
#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "src/extract/decoding/decoder_memory.h"
#include "src/extract/decoding/entry_decoder.h"
#include "test_support.h"

namespace zrvarn::test {
namespace {

using decoding::DecodeBuffers;
using decoding::DecodeStatus;
using decoding::EntryCoding;

const fs::path kStreamsDir = ZRVARN_DECODER_STREAMS_DIR;

const char* StatusName(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::kProgress:
      return "progress";
    case DecodeStatus::kEnd:
      return "end";
    case DecodeStatus::kDamaged:
      return "damaged";
    case DecodeStatus::kUnsupported:
      return "unsupported";
    case DecodeStatus::kNoMemory:
      return "no memory";
  }
  return "?";
}

struct StreamCase {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  std::string stream;
  std::string content;
  std::string expect;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

std::vector<StreamCase> ReadCases() {
  std::vector<StreamCase> cases;
  std::ifstream in(kStreamsDir / "cases.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    StreamCase c;
    words >> c.name >> c.method >> c.flags >> c.stream >> c.content >> c.expect;
    if (words) cases.push_back(c);
  }
  return cases;
}

// How the bytes are handed over: at most `in` compressed bytes and room for
// at most `out` decoded ones a call.
struct Feeding {
  const char* name;
  size_t in;
  size_t out;
};

constexpr Feeding kFeedings[] = {
    {"whole", SIZE_MAX, 1 << 16},
    {"input_bytewise", 1, 1 << 16},
    {"output_bytewise", SIZE_MAX, 1},
    {"odd_pieces", 7, 13},
    {"buffer_edges", 8191, 8193},
};

struct Outcome {
  DecodeStatus status = DecodeStatus::kProgress;
  std::string output;
  std::string trouble;  // what went wrong in the feeding itself
};

// Feeds stream to a decoder of the case's coding until it stops.
Outcome Feed(const StreamCase& c, const std::string& stream, uint64_t declared, const Feeding& feeding) {
  Outcome outcome;
  EntryCoding coding;
  coding.method = c.method;
  coding.flags = c.flags;
  coding.compressedSize = stream.size();
  coding.uncompressedSize = declared;
  DecodeStatus made = DecodeStatus::kProgress;
  std::unique_ptr<decoding::EntryDecoder> decoder = decoding::MakeDecoder(coding, made);
  if (!decoder) {
    outcome.status = made;
    return outcome;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
  size_t at = 0;
  int idle = 0;
  for (;;) {
    const size_t inSize = std::min(feeding.in, stream.size() - at);
    // A buffer of exactly the room given, so that a write past it is caught by the sanitizers.
    std::vector<unsigned char> room(feeding.out);
    DecodeBuffers buffers;
    buffers.in = data + at;
    buffers.inSize = inSize;
    buffers.out = room.data();
    buffers.outSize = room.size();
    buffers.inputEnds = at + inSize == stream.size();
    outcome.status = decoder->Decode(buffers);
    const size_t taken = inSize - buffers.inSize;
    const size_t given = room.size() - buffers.outSize;
    if (buffers.in != data + at + taken || buffers.out != room.data() + given) {
      outcome.trouble = "the buffers were not advanced by what was taken and given";
      return outcome;
    }
    at += taken;
    outcome.output.append(reinterpret_cast<const char*>(room.data()), given);
    if (outcome.status != DecodeStatus::kProgress) break;
    idle = taken == 0 && given == 0 ? idle + 1 : 0;
    if (idle > 2) {
      outcome.trouble = "no progress in three calls in a row";
      return outcome;
    }
    if (outcome.output.size() > declared + (1u << 20)) {
      outcome.trouble = "far more output than the content";
      return outcome;
    }
  }
  if (outcome.status == DecodeStatus::kEnd) {
    // Nothing more comes out after the end, whatever is handed over.
    unsigned char more[16];
    DecodeBuffers again;
    again.in = data;
    again.inSize = stream.size();
    again.out = more;
    again.outSize = sizeof more;
    again.inputEnds = true;
    if (decoder->Decode(again) != DecodeStatus::kEnd || again.outSize != sizeof more) {
      outcome.trouble = "the decoder went on after its end";
    }
  }
  return outcome;
}

class EntryDecoderStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(EntryDecoderStreams, GivesItsContentOrItsFailureInEveryFeeding) {
  const StreamCase& c = GetParam();
  const std::string stream = ReadFile(kStreamsDir / c.stream);
  const std::string content = ReadFile(kStreamsDir / c.content);
  for (const Feeding& feeding : kFeedings) {
    SCOPED_TRACE(feeding.name);
    const Outcome outcome = Feed(c, stream, content.size(), feeding);
    ASSERT_EQ(outcome.trouble, "");
    ASSERT_STREQ(StatusName(outcome.status), c.expect.c_str()) << outcome.output.size() << " bytes out";
    if (c.expect == "end") {
      ASSERT_EQ(outcome.output.size(), content.size());
      ASSERT_TRUE(outcome.output == content) << "the output differs from the content";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryDecoderStreams, testing::ValuesIn(ReadCases()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

std::vector<StreamCase> ReadSmallCases() {
  std::vector<StreamCase> small;
  std::ifstream in(kStreamsDir / "small.txt");
  std::string name;
  const std::vector<StreamCase> cases = ReadCases();
  while (in >> name) {
    for (const StreamCase& c : cases) {
      if (c.name == name) small.push_back(c);
    }
  }
  return small;
}

// Every prefix and every single-bit flip of a small stream: each either
// decodes or stops as damaged (or, in a header, as unsupported). A prefix
// that decodes gives the content.
class EntryDecoderDamage : public testing::TestWithParam<StreamCase> {};

TEST_P(EntryDecoderDamage, EveryPrefixAndBitFlipStopsCleanly) {
  const StreamCase& c = GetParam();
  const std::string stream = ReadFile(kStreamsDir / c.stream);
  const std::string content = ReadFile(kStreamsDir / c.content);
  const Feeding& feeding = kFeedings[3];  // odd pieces: state carried across calls
  auto check = [&](const std::string& input, bool prefix) {
    const Outcome outcome = Feed(c, input, content.size(), feeding);
    ASSERT_EQ(outcome.trouble, "");
    const std::string status = StatusName(outcome.status);
    ASSERT_TRUE(status == "end" || status == "damaged" || status == "unsupported") << status;
    // The decoders that the declared size ends never pass it; the entry step bounds the others.
    if (c.method == decoding::kMethodShrink || c.method == decoding::kMethodImplode ||
        c.method == decoding::kMethodPpmd) {
      ASSERT_LE(outcome.output.size(), content.size());
    }
    if (prefix && status == "end") {
      ASSERT_TRUE(outcome.output == content);
    }
  };
  for (size_t size = 0; size < stream.size(); ++size) {
    SCOPED_TRACE("prefix of " + std::to_string(size) + " bytes");
    check(stream.substr(0, size), true);
  }
  for (size_t bit = 0; bit < 8 * stream.size(); ++bit) {
    SCOPED_TRACE("bit " + std::to_string(bit) + " flipped");
    std::string flipped = stream;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    check(flipped, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Small, EntryDecoderDamage, testing::ValuesIn(ReadSmallCases()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(EntryDecoderStreamsSet, IsWhole) {
  // Every tool the set is made with is there; a missing one leaves cases out.
  EXPECT_EQ(ReadFile(kStreamsDir / "skipped.txt"), "");
  EXPECT_GT(ReadCases().size(), 40u);
}

TEST(EntryDecoderMethods, DecodesExactlyTheSupportedMethods) {
  struct Row {
    uint16_t method;
    bool decoded;
  };
  constexpr Row kRows[] = {
      {0, true},   {8, true},    {12, true},   {14, true},   {93, true},  {95, true},  {1, true},
      {2, false},  {3, false},   {4, false},   {5, false},   {6, true},   {7, false},  {10, false},
      {18, false}, {19, false},  {96, false},  {97, false},  {98, true}, {99, false}, {0xFFFF, false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.method);
    EXPECT_EQ(decoding::IsDecodedMethod(row.method), row.decoded);
    EntryCoding coding;
    coding.method = row.method;
    DecodeStatus status = DecodeStatus::kEnd;
    const bool made = decoding::MakeDecoder(coding, status) != nullptr;
    EXPECT_EQ(made, row.decoded);
    EXPECT_STREQ(StatusName(status), row.decoded ? "progress" : "unsupported");
  }
}

TEST(DecoderMemory, RefusesWhatPassesItsLimitAndTellsWhy) {
  decoding::DecoderMemory memory(1000);
  EXPECT_STREQ(StatusName(memory.MemoryFailure()), "no memory");
  void* first = memory.Allocate(600);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(memory.inUse(), 600u);
  EXPECT_EQ(memory.Allocate(401), nullptr);
  EXPECT_TRUE(memory.overLimit());
  EXPECT_STREQ(StatusName(memory.MemoryFailure()), "unsupported");
  void* second = memory.Allocate(400);
  ASSERT_NE(second, nullptr);
  memory.Release(first);
  memory.Release(second);
  memory.Release(nullptr);
  EXPECT_EQ(memory.inUse(), 0u);
  EXPECT_EQ(memory.Allocate(SIZE_MAX), nullptr);
}

}  // namespace
}  // namespace zrvarn::test
