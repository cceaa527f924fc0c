// deflate64_test.cpp -- the Deflate64 decoder on 7-Zip's streams and on streams made to reach its corners.
//
// Every good stream is decoded in several ways: whole, and with its input
// and room for output handed over in small and odd-sized pieces, since the
// decoder must stop and resume anywhere. Every way must give the same bytes,
// and no Inflate call may allocate.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deflate64_stream.h"
#include "sha256.h"
#include "src/extract/decoding/deflate64.h"
#include "src/extract/decoding/entry_decoder.h"
#include "test_support.h"

// Counts the allocations of this program, so that a test can see that the
// decoding loop makes none. Not under AddressSanitizer, whose own operator
// new must pair with its delete: there the count stays 0.
#if defined(__SANITIZE_ADDRESS__)
#define ZRVARN_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own, since a preprocessor without __has_feature could not
// parse it next to the defined() check.
#define ZRVARN_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef ZRVARN_COUNT_ALLOCATIONS
#define ZRVARN_COUNT_ALLOCATIONS 1
#endif

namespace {
// Raised by the replaced operator new alone, so where that is compiled out each difference taken
// of it is 0 and the allocation checks pass without testing anything. It is atomic because the
// operator may be called from several threads.
std::atomic<size_t> g_allocations{0};
}  // namespace

#if ZRVARN_COUNT_ALLOCATIONS
// GCC takes the malloc inside the replaced operator new for a mismatch with
// the free inside the replaced delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Replaces the global operator for the whole program. The library's default new[] and nothrow
// forms forward to it, so strings, vectors and arrays are counted as well. The order between
// threads does not matter to a plain count, hence the relaxed add.
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would pass for a failure here, while new must give a real
  // pointer even for size 0; so at least one byte is asked for.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Blocks come from malloc above, so both forms of delete must hand them to free; replacing new
// without delete would mix two allocators.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
#endif

namespace {

using zrvarn::decoding::Deflate64Buffers;
using zrvarn::decoding::Deflate64Inflater;
using zrvarn::decoding::Deflate64Status;
using zrvarn::test::Deflate64Writer;
using zrvarn::test::Expand;
using zrvarn::test::Literals;
using zrvarn::test::RandomBytes;
using zrvarn::test::TextBytes;
using zrvarn::test::Token;
namespace decoding = zrvarn::decoding;

// The largest size_t: as an input step it needs no special case, since std::min cuts it to what is
// left of the stream. As an output step it cannot be allocated, so Inflate below turns it into a
// fixed size.
constexpr size_t kWhole = static_cast<size_t>(-1);

// How input and output are handed over: at most inStep bytes of input and
// outStep bytes of room a call.
struct Feeding {
  size_t inStep;
  // Room is offered anew at this size on each call, not saved up from calls that left some unused.
  size_t outStep;
};

// GoogleTest prints test parameters through this operator, and the failure messages below use it
// too; kWhole would otherwise show as a huge number.
std::ostream& operator<<(std::ostream& os, const Feeding& f) {
  auto step = [](size_t n) { return n == kWhole ? std::string("whole") : std::to_string(n); };
  return os << "in " << step(f.inStep) << ", out " << step(f.outStep);
}

// The pairs make input, output or both the limit: {1, 1} can stop the decoder at any byte,
// {kWhole, 1} stops it for room alone, {1, kWhole} for input alone. 65537 is one more than the 64
// KiB window, and the other odd sizes keep the stops from falling on round offsets.
const Feeding kFeedings[] = {{kWhole, kWhole}, {1, 1}, {7, 13}, {4093, 65537}, {kWhole, 1}, {1, kWhole}, {3, 300000}};

struct Decoded {
  // Stays kOk when no decoder could be made or the call limit in Inflate runs out, so a test that
  // expects another status fails in those cases.
  Deflate64Status status = Deflate64Status::kOk;
  std::string out;
  std::string error;
  size_t inputLeft = 0;   // bytes of the stream never taken
  size_t allocations = 0;  // made inside Inflate
};

// Decodes stream until it ends, fails, or wants more than there is.
Decoded Inflate(const std::string& stream, Feeding feeding) {
  Decoded result;
  std::unique_ptr<Deflate64Inflater> inflater = Deflate64Inflater::Make();
  if (!inflater) {
    // A fatal ASSERT can only be used in a function returning void, so the failure is recorded and
    // an empty result goes back.
    ADD_FAILURE() << "no decoder";
    return result;
  }
  // 4 MiB holds the output of the largest case in kCases, about 1.4 MB, so there a whole feeding
  // never has to stop for room.
  const size_t outStep = feeding.outStep == kWhole ? size_t{4} << 20 : feeding.outStep;
  std::vector<unsigned char> out(outStep);
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  // Counts the bytes the decoder took, not those it was offered: what a call leaves is offered
  // again by the next one.
  size_t offset = 0;
  // Each call takes a byte or gives one, or reports that it cannot.
  for (size_t calls = 0; calls < 4 * (stream.size() + 1) + (size_t{1} << 24); ++calls) {
    // The limit on calls ends the test if the decoder stops making progress. Its 2^24 part leaves
    // enough calls for 16 MiB of output even when each call has room for one byte.
    Deflate64Buffers io;
    // This becomes 0 once the stream is used up, and the decoder is still called, since it may
    // hold output that had no room before.
    const size_t given = std::min(feeding.inStep, stream.size() - offset);
    io.nextIn = bytes + offset;
    io.availIn = given;
    io.nextOut = out.data();
    io.availOut = out.size();
    // The count is read right before and after the call, so that the growth of result.out below is
    // not charged to the decoder.
    const size_t before = g_allocations.load();
    result.status = inflater->Inflate(io);
    result.allocations += g_allocations.load() - before;
    // The call lowers availIn by what it took: given 7 bytes with 2 left over, offset moves on by
    // 5.
    offset += given - io.availIn;
    result.out.append(reinterpret_cast<const char*>(out.data()), out.size() - io.availOut);
    if (result.status == Deflate64Status::kStreamEnd || result.status == Deflate64Status::kDataError) break;
    // Wanting input is final only when nothing is left to offer. Fed a byte at a time, the decoder
    // may report it again and again in a good stream.
    if (result.status == Deflate64Status::kNeedInput && offset == stream.size()) break;
  }
  result.error = inflater->Error();
  result.inputLeft = stream.size() - offset;
  // Checked in every run, damaged and cut streams included: the decoder's own total must agree
  // with the bytes it really handed out.
  EXPECT_EQ(inflater->TotalOut(), result.out.size());
  return result;
}

// A stream and the bytes it decodes to.
struct Sample {
  std::string stream;
  std::string expected;
};

// Literal/length code lengths that need the second-level tables: 240 codes
// of 8 bits, 23 of 9, 17 of 10, and a tail of 11 to 15 bits given to the
// end-of-block code, code 285 and two literals.
std::vector<uint8_t> LongLiteralLengths() {
  // The lengths form a complete code, which the decoder demands. In units of 1/1024 of the code
  // space, the 8-bit codes take 960, the 9-bit ones 46, the 10-bit ones 17 and the tail 1,
  // together 1024. A change to one length must be made up for in another.
  std::vector<uint8_t> lengths(286, 0);
  const unsigned tail[] = {285, 256, 'z', 284, 'y', 257};
  const uint8_t tailLengths[] = {15, 15, 14, 13, 12, 11};
  // The tail goes in first, because the loop below knows the symbols already served by their
  // nonzero length.
  for (unsigned i = 0; i < 6; ++i) lengths[tail[i]] = tailLengths[i];
  unsigned given = 0;
  for (unsigned symbol = 0; symbol < 286; ++symbol) {
    if (lengths[symbol] != 0) continue;
    // given counts only the symbols served here: 0 to 239 get 8 bits, 240 to 262 get 9, and the
    // last 17 get 10, which with the 6 of the tail makes 286.
    lengths[symbol] = given < 240 ? 8 : given < 263 ? 9 : 10;
    ++given;
  }
  return lengths;
}

// Distance code lengths with codes 30 and 31 at 15 bits, 29 to 24 at 14 to 9,
// the rest at 4 to 8 bits.
std::vector<uint8_t> LongDistanceLengths() {
  // This code is complete too: in units of 1/256, the 4-bit lengths take 192, the 5-bit 48, the
  // 6-bit 8, the 7-bit 6, the single 8-bit one 1, and the tail from 9 to 15 bits the last 1.
  std::vector<uint8_t> lengths(32);
  const uint8_t tail[8] = {15, 15, 14, 13, 12, 11, 10, 9};  // codes 31 down to 24
  for (unsigned i = 0; i < 8; ++i) lengths[31 - i] = tail[i];
  const uint8_t head[24] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 6, 6, 7, 7, 7, 8};
  for (unsigned i = 0; i < 24; ++i) lengths[i] = head[i];
  return lengths;
}

// 65536 bytes of history in two stored blocks: every distance is in reach after them.
std::string FullWindow(Deflate64Writer& writer) {
  // Call this before anything else is written, so that history is the start of the output, and
  // pass the result to Expand. Neither block is marked last, so the caller must add one that is.
  const std::string history = RandomBytes(65536, 64);
  // The length field of a stored block has 16 bits and ends at 65535, so the 65536th byte needs a
  // second block.
  writer.Stored(history.substr(0, 65535), false);
  writer.Stored(history.substr(65535), false);
  return history;
}

// Matches at the edges of the distance codes past 32 KiB, of lengths short and long.
std::vector<Token> FarMatches() {
  // The distances sit on both sides of each boundary: 32768 is the last of code 29, 32769 to 49152
  // belong to code 30, and 49153 to 65536 to code 31. Length 258 is the last that code 284 can
  // give and 259 the first that needs code 285. The first match already reaches back 32768 bytes,
  // so the list must follow a full window.
  return {Token::Match(3, 32768),         Token::Match(258, 32769),  Token::Literal('!'),
          Token::Match(300, 49152),       Token::Match(4, 49153),    Token::Match(65538, 65536),
          Token::MatchVia285(10, 65535), Token::Match(1000, 40000), Token::Match(259, 65536)};
}

struct Case {
  const char* name;
  // A function rather than a finished Sample, so that a stream is built only when its test runs
  // and not while the program's globals are set up.
  std::function<Sample()> make;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// The expected bytes come from the source data or from Expand, never from the decoder under test.
const Case kCases[] = {
    {"stored_blocks_empty_full_and_short",
     [] {
       // An empty block gives no output, so the decoder must go on to the next header without
       // taking that for the end. 65535 is the largest length the field can hold.
       Deflate64Writer w;
       const std::string full = RandomBytes(65535, 1);
       w.Stored("", false);
       w.Stored(full, false);
       w.Stored("tail", true);
       return Sample{w.Bytes(), full + "tail"};
     }},
    {"fixed_literals",
     [] {
       // The ASCII characters have 8-bit codes and the last two bytes 9-bit ones: 0x90 is 144, the
       // first literal with 9 bits, and 0xff the last.
       Deflate64Writer w;
       w.Fixed(Literals("hello, world\n\xff\x90"), true);
       return Sample{w.Bytes(), "hello, world\n\xff\x90"};
     }},
    {"empty_fixed_block", [] {
       // Three header bits and the 7-bit end-of-block code, 10 bits in two bytes: the stream must
       // end without giving a byte.
       Deflate64Writer w;
       w.Fixed({}, true);
       return Sample{w.Bytes(), ""};
     }},
    {"code_285_longest_matches",
     [] {
       // 65538 = 3 + 0xFFFF, the most the 16 extra bits give, from distances 1, 3 and 5.
       const std::vector<Token> tokens = {Token::Literal('a'),        Token::Match(65538, 1), Token::Literal('b'),
                                          Token::Literal('c'),        Token::Match(65538, 3), Token::Literal('d'),
                                          Token::Literal('e'),        Token::Match(65538, 5), Token::Match(259, 17),
                                          Token::Match(40000, 65536)};
       // Each long match overlaps its own output: at distance 3 after "bc" it starts at the byte
       // before them and repeats those three bytes. By the last match 196878 bytes are out, so
       // distance 65536 is in reach.
       Deflate64Writer w;
       w.Fixed(tokens, true);
       return Sample{w.Bytes(), Expand(tokens)};
     }},
    {"code_285_short_lengths_on_base_3",
     [] {
       // In Deflate64 code 285 means 3 plus 16 extra bits, not the fixed 258 of plain Deflate.
       // Length 3 is thus sent with extra bits 0 and 258 with 255, while the last match reaches
       // the same 258 through code 284.
       const std::vector<Token> tokens = {Token::Literal('x'),         Token::Literal('y'),
                                          Token::MatchVia285(3, 2),   Token::MatchVia285(4, 1),
                                          Token::MatchVia285(258, 3), Token::Match(258, 7)};
       Deflate64Writer w;
       w.Fixed(tokens, true);
       return Sample{w.Bytes(), Expand(tokens)};
     }},
    {"distance_codes_30_and_31",
     [] {
       Deflate64Writer w;
       const std::string history = FullWindow(w);
       w.Fixed(FarMatches(), true);
       return Sample{w.Bytes(), Expand(FarMatches(), history)};
     }},
    {"dynamic_codes_in_second_level_tables",
     [] {
       Deflate64Writer w;
       const std::string history = FullWindow(w);
       std::vector<Token> tokens = Literals("zyzzy quiz");
       for (const Token& t : FarMatches()) tokens.push_back(t);
       tokens.push_back(Token::Match(3, 1));  // code 257, 11 bits
       tokens.push_back(Token::Match(258, 1));  // code 284, 13 bits
       tokens.push_back(Token::Literal('z'));
       // With these lengths a match through code 285 and distance code 31 takes 15 + 16 + 15 + 14
       // = 60 bits, codes and extra bits together, the most that one match can take.
       w.Dynamic(tokens, LongLiteralLengths(), LongDistanceLengths(), true);
       return Sample{w.Bytes(), Expand(tokens, history)};
     }},
    {"dynamic_sparse_code_with_one_distance_code",
     [] {
       // Four literal/length codes of 2 bits (long runs of zero lengths, sent
       // with 17 and 18), and a single distance code of one bit.
       std::vector<uint8_t> literal(286, 0);
       // Four codes of 2 bits fill the code space exactly, since 4 times 1/4 is 1.
       literal['a'] = literal['b'] = literal[256] = literal[285] = 2;
       const std::vector<Token> tokens = {Token::Literal('a'), Token::Literal('b'), Token::MatchVia285(1000, 1),
                                          Token::Literal('a'), Token::MatchVia285(5, 1)};
       Deflate64Writer w;
       // The one distance code is code 0, which means distance 1, so the matches here cannot use
       // another distance. Half of the code space stays unused, which the format permits for a
       // single distance code.
       w.Dynamic(tokens, literal, {1}, true);
       return Sample{w.Bytes(), Expand(tokens)};
     }},
    {"matches_across_block_boundaries",
     [] {
       Deflate64Writer w;
       const std::string text = TextBytes(5000, 2);
       w.Stored(text, false);
       // Distance 5000 right after 5000 stored bytes reaches the first byte of the output, across
       // the block boundary.
       const std::vector<Token> fixed = {Token::Match(5000, 5000), Token::Literal('.')};
       w.Fixed(fixed, false);
       std::vector<Token> dynamic = Literals("zy");
       // The output is 5000 + 5000 + 1 + 2 = 10003 bytes long here, so this match again starts at
       // its very first byte, now two blocks back.
       dynamic.push_back(Token::Match(10001, 10003));
       w.Dynamic(dynamic, LongLiteralLengths(), LongDistanceLengths(), false);
       // The last-block flag sits on a block without data, so the end must be recognised from the
       // header and not from output.
       w.Stored("", true);
       return Sample{w.Bytes(), Expand(dynamic, Expand(fixed, text))};
     }},
    {"window_buffer_slides_under_long_matches",
     [] {
       // About 1.4 MB from matches that each reach a whole window back, so
       // that many of them straddle the buffer's end and the window's move.
       Deflate64Writer w;
       const std::string history = FullWindow(w);
       std::vector<Token> tokens;
       for (unsigned i = 0; i < 20; ++i) {
         // The length is 2 more than the distance, so the last two bytes of each match copy the
         // first two it wrote itself.
         tokens.push_back(Token::Match(65538, 65536));
         // A different byte each round breaks up the repeated history, so that a copy from a
         // shifted place shows in the comparison.
         tokens.push_back(Token::Literal(static_cast<unsigned char>(i)));
       }
       w.Fixed(tokens, true);
       return Sample{w.Bytes(), Expand(tokens, history)};
     }},
};

// The parameter is a case and a feeding; Combine below pairs all 10 cases with all 7 feedings, 70
// tests.
class Deflate64CaseTest : public testing::TestWithParam<std::tuple<Case, Feeding>> {};

TEST_P(Deflate64CaseTest, DecodesToTheBytesOfItsTokens) {
  const Sample sample = std::get<0>(GetParam()).make();
  const Decoded decoded = Inflate(sample.stream, std::get<1>(GetParam()));
  EXPECT_EQ(decoded.status, Deflate64Status::kStreamEnd) << decoded.error;
  // The sizes are compared on their own because the next check, written as a plain bool to keep
  // megabytes of binary out of the log, says only that the bytes differ.
  EXPECT_EQ(decoded.out.size(), sample.expected.size());
  EXPECT_TRUE(decoded.out == sample.expected) << "the decoded bytes differ";
  // Holds for the padded last byte too: it counts as taken once the end-of-block code reaches into
  // it.
  EXPECT_EQ(decoded.inputLeft, 0u);
  EXPECT_EQ(decoded.allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, Deflate64CaseTest, testing::Combine(testing::ValuesIn(kCases),
                                                                     testing::ValuesIn(kFeedings)));

// Streams of 7-Zip (make_deflate64_fixtures.py), checked against the size and
// SHA-256 of the bytes they were made from.
struct SevenZipSample {
  std::string name;
  size_t size;
  std::string sha256;
};

std::vector<SevenZipSample> SevenZipSamples() {
  // A list that cannot be opened gives no samples and no error here; the test's check for three
  // samples catches it.
  std::ifstream list(zrvarn::test::SourceDir() / "tests/decoding/data/deflate64_samples.txt");
  std::vector<SevenZipSample> samples;
  SevenZipSample sample;
  while (list >> sample.name >> sample.size >> sample.sha256) samples.push_back(sample);
  return samples;
}

// Only the feeding is a parameter. The list is read inside the test, so that a missing one fails
// the test rather than quietly leaving no tests to run.
class Deflate64SevenZipTest : public testing::TestWithParam<Feeding> {};

TEST_P(Deflate64SevenZipTest, DecodesToTheSourceBytes) {
  const std::vector<SevenZipSample> samples = SevenZipSamples();
  ASSERT_EQ(samples.size(), 3u) << "tests/decoding/data/deflate64_samples.txt";
  for (const SevenZipSample& sample : samples) {
    const std::string stream =
        zrvarn::test::ReadFile(zrvarn::test::SourceDir() / "tests/decoding/data" / (sample.name + ".d64"));
    ASSERT_FALSE(stream.empty()) << sample.name;
    const Decoded decoded = Inflate(stream, GetParam());
    EXPECT_EQ(decoded.status, Deflate64Status::kStreamEnd) << sample.name << ": " << decoded.error;
    EXPECT_EQ(decoded.out.size(), sample.size) << sample.name;
    EXPECT_EQ(zrvarn::test::Sha256Hex(decoded.out), sample.sha256) << sample.name;
    EXPECT_EQ(decoded.inputLeft, 0u) << sample.name;
    EXPECT_EQ(decoded.allocations, 0u) << sample.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Feedings, Deflate64SevenZipTest, testing::ValuesIn(kFeedings));

// The raw data of the first entry of a ZIP archive with sizes in its local header.
std::string FirstEntryData(const std::string& zip, uint16_t& method) {
  // Little-endian, low byte first: 0x34 0x12 gives 0x1234. The casts to unsigned char keep bytes
  // from 0x80 up from being sign-extended where char is signed.
  auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(zip[at])) |
                                     static_cast<unsigned>(static_cast<unsigned char>(zip[at + 1])) << 8; };
  // The fixed part of a local header is 30 bytes long. With less, or another signature, method
  // keeps the caller's value.
  if (zip.size() < 30 || zip.compare(0, 4, "PK\x03\x04") != 0) return "";
  method = static_cast<uint16_t>(u16(8));
  // The compressed size is 4 bytes at offset 18, put together from two halves.
  const size_t size = u16(18) | static_cast<size_t>(u16(20)) << 16;
  // The data follow the file name and the extra field, whose lengths are at offsets 26 and 28.
  return zip.substr(30 + u16(26) + u16(28), size);
}

TEST(Deflate64SevenZipLive, ArchivesMadeHereDecodeToTheirFiles) {
  if (!zrvarn::test::HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  zrvarn::test::TempDir dir;
  const std::string contents[] = {
      TextBytes(400000, 7),
      TextBytes(70000, 8) + RandomBytes(90000, 9) + TextBytes(70000, 8) + RandomBytes(90000, 9),
      std::string(300000, '\0') + TextBytes(1000, 10) + std::string(300000, '\0'),
  };
  for (size_t i = 0; i < std::size(contents); ++i) {
    const std::string source = dir / ("file" + std::to_string(i));
    const std::string archive = dir / ("file" + std::to_string(i) + ".zip");
    zrvarn::test::WriteFile(source, contents[i]);
    std::string output;
    ASSERT_EQ(zrvarn::test::RunCommand("7zz a -tzip -mm=Deflate64 -bso0 -bsp0 " + zrvarn::test::ShellQuote(archive) +
                                           " " + zrvarn::test::ShellQuote(source),
                                       &output),
              0)
        << output;
    uint16_t method = 0;
    const std::string stream = FirstEntryData(zrvarn::test::ReadFile(archive), method);
    // Makes sure that the archiver used Deflate64 for this entry; other data would make the
    // decoder fail for the wrong reason. The 0 set above also fails here if the header was not
    // recognised.
    ASSERT_EQ(method, decoding::kMethodDeflate64) << "content " << i;
    for (const Feeding& feeding : {Feeding{kWhole, kWhole}, Feeding{5, 4099}}) {
      const Decoded decoded = Inflate(stream, feeding);
      EXPECT_EQ(decoded.status, Deflate64Status::kStreamEnd) << decoded.error;
      EXPECT_TRUE(decoded.out == contents[i]) << "content " << i << ", " << feeding;
    }
  }
}

// Damaged streams: each fails with its reason, whole or fed a byte at a time.
struct Damage {
  const char* name;
  std::function<std::string()> make;
  // The exact text that Error() must give, so a stream that fails for another reason fails the
  // test.
  const char* error;
};

std::ostream& operator<<(std::ostream& os, const Damage& d) { return os << d.name; }

// The fixed code gives codes to all 288 symbols, so 286 and 287 have one of 8 bits although no
// valid stream may use them.
uint32_t FixedCode(unsigned symbol) { return zrvarn::test::CanonicalCodes(zrvarn::test::FixedLiteralLengths())[symbol]; }

// Many of the streams get extra bytes after the writer's output. Without them the decoder could
// run out of input first and ask for more instead of reporting the damage.
const Damage kDamages[] = {
    {"block_type_3",
     [] {
       Deflate64Writer w;
       w.Bits(1, 1);
       w.Bits(3, 2);
       return w.Bytes() + std::string(8, '\0');
     },
     "invalid block type"},
    {"stored_length_without_its_complement",
     [] {
       Deflate64Writer w;
       // Three header bits at once, the lowest first: 1 marks the last block and the two 0 bits
       // mean stored. The five bits after them fill the byte, since the lengths start on a byte
       // boundary.
       w.Bits(1, 3);
       w.Bits(0, 5);
       w.Bits(5, 16);
       // The complement of 5 would be 0xFFFA. The five data bytes that follow fit the first
       // length, so only the check of the pair can fail.
       w.Bits(5, 16);
       return w.Bytes() + "abcde";
     },
     "invalid stored block lengths"},
    {"distance_before_the_stream",
     [] {
       Deflate64Writer w;
       w.Fixed({Token::Match(3, 1)}, true);
       return w.Bytes();
     },
     "invalid distance: too far back"},
    {"distance_past_what_was_decoded",
     [] {
       Deflate64Writer w;
       // Two bytes are out and the distance is 3, one too many.
       w.Fixed({Token::Literal('a'), Token::Literal('b'), Token::Match(300, 3)}, true);
       return w.Bytes();
     },
     "invalid distance: too far back"},
    {"distance_past_the_window_after_a_stored_block",
     [] {
       // 5 bytes out, then distance code 31 far beyond them in the fast loop's reach.
       Deflate64Writer w;
       w.Stored("abcde", false);
       std::vector<Token> tokens = Literals(std::string(40, 'q'));
       tokens.push_back(Token::Match(10, 60000));
       w.Fixed(tokens, true);
       return w.Bytes() + std::string(32, '\0');
     },
     "invalid distance: too far back"},
    {"distance_one_past_the_start_in_the_fast_loop",
     [] {
       Deflate64Writer w;
       std::vector<Token> tokens = Literals(std::string(40, 'q'));
       // Exactly 40 bytes are out, so distance 40 would still be valid and 41 is the first that is
       // not.
       tokens.push_back(Token::Match(3, 41));
       w.Fixed(tokens, true);
       return w.Bytes() + std::string(32, '\0');
     },
     "invalid distance: too far back"},
    {"fixed_code_286",
     [] {
       Deflate64Writer w;
       // The header is written by hand, last block and then type 1, because a Token cannot name
       // symbol 286.
       w.Bits(1, 1);
       w.Bits(1, 2);
       w.Huffman(FixedCode('a'), 8);
       w.Huffman(FixedCode(286), 8);
       return w.Bytes() + std::string(20, '\0');
     },
     "invalid literal/length code"},
    {"fixed_code_287_in_the_fast_loop",
     [] {
       Deflate64Writer w;
       w.Bits(1, 1);
       w.Bits(1, 2);
       for (int i = 0; i < 50; ++i) w.Huffman(FixedCode('a'), 8);
       w.Huffman(FixedCode(287), 8);
       return w.Bytes() + std::string(50, '\0');
     },
     "invalid literal/length code"},
    {"over_subscribed_literal_code",
     [] {
       Deflate64Writer w;
       // 257 codes of one bit, where the code space holds two.
       w.DynamicHeader(std::vector<uint8_t>(257, 1), {1}, true);
       return w.Bytes() + std::string(4, '\0');
     },
     "invalid literal/length code lengths"},
    {"incomplete_literal_code",
     [] {
       std::vector<uint8_t> literal(257, 0);
       // Three codes of 2 bits fill only 3/4 of the code space, and a literal/length code must
       // fill it.
       literal['a'] = literal['b'] = literal[256] = 2;
       Deflate64Writer w;
       w.DynamicHeader(literal, {1}, true);
       return w.Bytes() + std::string(4, '\0');
     },
     "invalid literal/length code lengths"},
    {"over_subscribed_distance_code",
     [] {
       std::vector<uint8_t> literal(257, 0);
       // Two codes of one bit make this code complete, so the failure can only come from the three
       // one-bit distance codes below.
       literal['a'] = literal[256] = 1;
       Deflate64Writer w;
       w.DynamicHeader(literal, {1, 1, 1}, true);
       return w.Bytes() + std::string(4, '\0');
     },
     "invalid distance code lengths"},
    {"no_end_of_block_code",
     [] {
       std::vector<uint8_t> literal(257, 0);
       // The code is complete, but symbol 256 has length 0, so a block using it could never end.
       literal['a'] = literal['b'] = 1;
       Deflate64Writer w;
       w.DynamicHeader(literal, {1}, true);
       return w.Bytes() + std::string(4, '\0');
     },
     "invalid code: no end-of-block code"},
    {"repeat_before_the_first_length",
     [] {
       Deflate64Writer w;
       // Symbol 16 repeats the previous length, and at the start there is none.
       w.DynamicHeaderRaw(257, 1, {{16, 0}}, true);
       return w.Bytes() + std::string(4, '\0');
     },
     "invalid code lengths: a repeat before the first"},
    {"zero_lengths_repeated_past_the_end",
     [] {
       Deflate64Writer w;
       // Symbol 18 with extra 127 stands for 11 + 127 = 138 zeros; two of them make 276, more than
       // the 257 + 1 lengths announced.
       w.DynamicHeaderRaw(257, 1, {{18, 127}, {18, 127}}, true);
       return w.Bytes() + std::string(4, '\0');
     },
     "invalid code lengths: repeated past the end"},
    {"incomplete_code_length_code",
     [] {
       // Four code-length code lengths (for 16, 17, 18, 0): one code of one bit.
       Deflate64Writer w;
       w.Bits(1, 1);
       w.Bits(2, 2);
       // The counts are sent less their smallest value: these zeros mean 257 literal/length
       // lengths, 1 distance length and 4 code-length code lengths.
       w.Bits(0, 5);
       w.Bits(0, 5);
       w.Bits(0, 4);
       w.Bits(0, 3);
       w.Bits(0, 3);
       w.Bits(0, 3);
       w.Bits(1, 3);
       return w.Bytes() + std::string(4, '\0');
     },
     "invalid code-length code"},
    {"match_without_distance_codes",
     [] {
       // No distance code at all is allowed, for a block of literals; a match then cannot be decoded.
       std::vector<uint8_t> literal(258, 0);
       literal['a'] = literal[256] = 2;
       literal[257] = 1;
       Deflate64Writer w;
       // The lengths 2, 2 and 1 make a complete literal code, so the header is accepted and the
       // failure must come later, at the match.
       w.DynamicHeader(literal, {0}, true);
       const std::vector<uint32_t> codes = zrvarn::test::CanonicalCodes(literal);
       w.Huffman(codes['a'], 2);
       // Symbol 257 is length 3 without extra bits, so the zero bits that follow are read as the
       // distance code.
       w.Huffman(codes[257], 1);
       w.Bits(0, 8);
       return w.Bytes() + std::string(4, '\0');
     },
     "invalid distance code"},
};

class Deflate64DamageTest : public testing::TestWithParam<Damage> {};

TEST_P(Deflate64DamageTest, FailsWithItsReason) {
  const std::string stream = GetParam().make();
  for (const Feeding& feeding : {Feeding{kWhole, kWhole}, Feeding{1, 1}}) {
    const Decoded decoded = Inflate(stream, feeding);
    EXPECT_EQ(decoded.status, Deflate64Status::kDataError) << feeding;
    EXPECT_EQ(decoded.error, GetParam().error) << feeding;
  }
  // The error stays.
  std::unique_ptr<Deflate64Inflater> inflater = Deflate64Inflater::Make();
  ASSERT_TRUE(inflater);
  unsigned char out[64];
  // The small room may fill up before the damage is reached, so the loop below renews it for as
  // long as the status is kOk.
  Deflate64Buffers io{reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), out, sizeof out};
  while (inflater->Inflate(io) == Deflate64Status::kOk) io.nextOut = out, io.availOut = sizeof out;
  // The stream is offered again from its start, so a decoder that forgot its failure would have
  // input to go on with.
  io = Deflate64Buffers{reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), out, sizeof out};
  EXPECT_EQ(inflater->Inflate(io), Deflate64Status::kDataError);
}

INSTANTIATE_TEST_SUITE_P(Streams, Deflate64DamageTest, testing::ValuesIn(kDamages));

// The same decoder, mixed blocks, for the tests of cut and altered streams.
Sample SmallMixedSample() {
  // The sample is kept small because the tests below decode it once or more for each of its bytes
  // or bits.
  Deflate64Writer w;
  const std::string text = TextBytes(700, 3);
  w.Stored(text, false);
  const std::vector<Token> fixed = {Token::Match(300, 699), Token::MatchVia285(2000, 1), Token::Literal('/')};
  w.Fixed(fixed, false);
  std::vector<Token> dynamic = Literals("zyzzyva");
  // 3008 bytes are out before this match: 700 stored, 300 and 2000 copied, a slash and 7 letters.
  // It starts at offset 508 and runs to 1707, through the stored text and both matches of the
  // fixed block.
  dynamic.push_back(Token::Match(1200, 2500));
  w.Dynamic(dynamic, LongLiteralLengths(), LongDistanceLengths(), true);
  return Sample{w.Bytes(), Expand(dynamic, Expand(fixed, text))};
}

TEST(Deflate64Truncation, EveryCutShortStreamWantsInputAndGivesAPrefix) {
  const Sample sample = SmallMixedSample();
  for (size_t size = 0; size < sample.stream.size(); ++size) {
    for (const Feeding& feeding : {Feeding{kWhole, kWhole}, Feeding{3, 7}}) {
      const Decoded decoded = Inflate(sample.stream.substr(0, size), feeding);
      // Even with one byte missing the end cannot be reached, since the last byte holds at least
      // one bit of the final end-of-block code.
      ASSERT_EQ(decoded.status, Deflate64Status::kNeedInput) << size << " bytes, " << feeding;
      ASSERT_LE(decoded.out.size(), sample.expected.size()) << size;
      ASSERT_EQ(decoded.out, sample.expected.substr(0, decoded.out.size())) << size << " bytes, " << feeding;
    }
  }
}

TEST(Deflate64Truncation, BytesAfterTheEndAreLeftAndLaterCallsGiveNothing) {
  const Sample sample = SmallMixedSample();
  // Long enough for the fast loop to read ahead into it at the end of the block.
  const std::string next = "PK\x03\x04 the next entry's local header, and more";
  const std::string stream = sample.stream + next;
  const Decoded whole = Inflate(stream, Feeding{kWhole, kWhole});
  EXPECT_EQ(whole.status, Deflate64Status::kStreamEnd);
  // Whatever the decoder read ahead into the next entry must be given back, or a reader of the
  // archive would start that entry too late.
  EXPECT_EQ(whole.inputLeft, next.size());
  EXPECT_TRUE(whole.out == sample.expected);
  const Decoded piecemeal = Inflate(stream, Feeding{1, 5});
  EXPECT_EQ(piecemeal.inputLeft, next.size());

  std::unique_ptr<Deflate64Inflater> inflater = Deflate64Inflater::Make();
  ASSERT_TRUE(inflater);
  // 100 bytes more than needed, so that the second call below has room and input, and gives
  // nothing only because the stream has ended.
  std::vector<unsigned char> out(sample.expected.size() + 100);
  Deflate64Buffers io{reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), out.data(), out.size()};
  ASSERT_EQ(inflater->Inflate(io), Deflate64Status::kStreamEnd);
  const size_t room = io.availOut;
  EXPECT_EQ(inflater->Inflate(io), Deflate64Status::kStreamEnd);
  EXPECT_EQ(io.availOut, room);
  EXPECT_EQ(io.availIn, next.size());
}

TEST(Deflate64Damage, EveryFlippedBitEndsTheDecoding) {
  // Whatever a flip turns the stream into, the decoder ends, fails or wants
  // input, within bounded calls, and never reads or writes out of place
  // (the sanitizer builds run this too).
  const Sample sample = SmallMixedSample();
  size_t failed = 0;
  for (size_t bit = 0; bit < 8 * sample.stream.size(); ++bit) {
    std::string stream = sample.stream;
    // Flips one bit at a time, lowest first: bit 10 is bit 2 of byte 1.
    stream[bit / 8] = static_cast<char>(stream[bit / 8] ^ (1 << (bit % 8)));
    const Decoded decoded = Inflate(stream, Feeding{kWhole, 4096});
    if (decoded.status == Deflate64Status::kDataError) ++failed;
    // Inflate leaves its loop only on another status, so kOk means the call limit ran out. A
    // stream end or a wish for input is accepted, since the format has no checksum and a flip may
    // just change a literal.
    ASSERT_NE(decoded.status, Deflate64Status::kOk) << "bit " << bit;
  }
  // Guards the test itself: at least one of the flips must be reported as damage.
  EXPECT_GT(failed, 0u);
}

TEST(Deflate64Bomb, StreamsAQuarterGigabyteThroughASmallBufferWithoutAllocating) {
  // 15 KB of input, 256 MiB of output: each match of 65538 bytes costs 29 bits.
  std::vector<Token> tokens = {Token::Literal('x')};
  const size_t matches = 4096;
  // Each match takes an 8-bit code, 16 extra bits and a 5-bit distance code. 4096 times 29 bits is
  // 14848 bytes; the header, the literal and the end code add less than three.
  tokens.insert(tokens.end(), matches, Token::Match(65538, 1));
  Deflate64Writer w;
  w.Fixed(tokens, true);
  const std::string stream = w.Bytes();
  EXPECT_LT(stream.size(), 16000u);

  std::unique_ptr<Deflate64Inflater> inflater = Deflate64Inflater::Make();
  ASSERT_TRUE(inflater);
  // Taken after Make, which may allocate; only the decoding itself must not.
  const size_t before = g_allocations.load();
  unsigned char out[4096];
  Deflate64Buffers io{reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), nullptr, 0};
  uint64_t total = 0;
  bool allX = true;
  Deflate64Status status;
  do {
    // Only the output is renewed. The input is offered once, and io carries what is left of it
    // from call to call.
    io.nextOut = out;
    io.availOut = sizeof out;
    status = inflater->Inflate(io);
    const size_t given = sizeof out - io.availOut;
    // Each piece is checked and then overwritten, so the 256 MiB never have to be held in memory.
    allX = allX && std::all_of(out, out + given, [](unsigned char c) { return c == 'x'; });
    total += given;
  } while (status == Deflate64Status::kOk);
  // Comes before the other checks, whose messages could allocate if they failed.
  EXPECT_EQ(g_allocations.load() - before, 0u);
  EXPECT_EQ(status, Deflate64Status::kStreamEnd) << inflater->Error();
  EXPECT_EQ(total, 1 + uint64_t{matches} * 65538);
  EXPECT_TRUE(allX);
}

// The decoder behind the entry step's interface.
struct AdapterRun {
  decoding::DecodeStatus status;
  std::string out;
};

AdapterRun DecodeEntry(const std::string& stream, size_t inStep) {
  decoding::EntryCoding coding;
  coding.method = decoding::kMethodDeflate64;
  decoding::DecodeStatus made;
  std::unique_ptr<decoding::EntryDecoder> decoder = decoding::MakeDecoder(coding, made);
  EXPECT_TRUE(decoder);
  EXPECT_EQ(made, decoding::DecodeStatus::kProgress);
  AdapterRun run{decoding::DecodeStatus::kProgress, ""};
  // The status is still kProgress here, which no caller expects, so a missing decoder also fails
  // the caller's checks.
  if (!decoder) return run;
  unsigned char out[1000];
  size_t offset = 0;
  for (size_t calls = 0; calls < 100000 && run.status == decoding::DecodeStatus::kProgress; ++calls) {
    decoding::DecodeBuffers buffers;
    const size_t given = std::min(inStep, stream.size() - offset);
    buffers.in = reinterpret_cast<const unsigned char*>(stream.data()) + offset;
    buffers.inSize = given;
    buffers.out = out;
    buffers.outSize = sizeof out;
    // Tells the decoder that no input follows this piece, so that it can report a cut stream as
    // damaged instead of waiting for more. For an empty stream it is true from the first call.
    buffers.inputEnds = offset + given == stream.size();
    run.status = decoder->Decode(buffers);
    offset += given - buffers.inSize;
    run.out.append(reinterpret_cast<const char*>(out), sizeof out - buffers.outSize);
  }
  return run;
}

TEST(Deflate64EntryDecoder, IsMethod9AndEndsDamagesAndCutsAsTheInterfaceSays) {
  EXPECT_TRUE(decoding::IsDecodedMethod(decoding::kMethodDeflate64));
  const Sample sample = SmallMixedSample();
  for (size_t step : {kWhole, size_t{1}, size_t{77}}) {
    const AdapterRun whole = DecodeEntry(sample.stream, step);
    EXPECT_EQ(whole.status, decoding::DecodeStatus::kEnd) << step;
    EXPECT_TRUE(whole.out == sample.expected) << step;
    // Without its last byte the same stream makes the inflater want input, as the truncation test
    // shows; behind this interface that must turn into kDamaged.
    const AdapterRun cut = DecodeEntry(sample.stream.substr(0, sample.stream.size() - 1), step);
    EXPECT_EQ(cut.status, decoding::DecodeStatus::kDamaged) << step;
    EXPECT_EQ(DecodeEntry("", step).status, decoding::DecodeStatus::kDamaged) << step;
  }
  // The first entry has an invalid block type, so this is damage in the data itself rather than a
  // missing end.
  const AdapterRun damaged = DecodeEntry(kDamages[0].make(), kWhole);
  EXPECT_EQ(damaged.status, decoding::DecodeStatus::kDamaged);
}

}  // namespace
