// split_entries_test.cpp -- a large deflate entry split over several workers, in every way of extracting.
//
// An entry whose compressed data reach the split decoder's threshold
// (sixteen chunks; ZR_VARN_SPLIT_CHUNK makes the chunks small here) is
// decoded in chunks once six workers or more run; below it, or with fewer
// workers, by one decoder. Whatever the split does, extraction, the check
// and the data stream must give what one thread gives: the same bytes, the
// same lines and result, and, where the data are damaged or cut, the old
// file of the entry's name kept.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZR_Varn.h"
#include "extraction_outcome.h"
#include "src/boundary/archive_extractor.h"
#include "src/extract/decoding/split_inflate.h"
#include "src/extract/entry_check.h"
#include "src/extract/extraction_options.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

using zrvarn::test::BuildZip;
using zrvarn::test::CaptureStdout;
using zrvarn::test::ExtractionOutcome;
using zrvarn::test::RawEntry;
using zrvarn::test::ReadFile;
using zrvarn::test::TempDir;
using zrvarn::test::WriteFile;

// About 1 MiB deflated: chunks of 64 KiB, which hold a few deflate blocks each.
constexpr size_t kText = 2400 * 1024;
constexpr const char* kOld = "the old file\n";

// The split's chunk size for the test's lifetime.
class SplitChunk {
 public:
  explicit SplitChunk(uint64_t bytes) : text_(std::to_string(bytes)) { zrvarn::test::SetVariable("ZR_VARN_SPLIT_CHUNK", text_.c_str()); }
  ~SplitChunk() { zrvarn::test::SetVariable("ZR_VARN_SPLIT_CHUNK", nullptr); }
  SplitChunk(const SplitChunk&) = delete;
  SplitChunk& operator=(const SplitChunk&) = delete;

 private:
  std::string text_;
};

struct Row {
  const char* label;
  // The entry's stored bytes, made from its text: deflated whole, damaged or cut.
  std::string (*stored)(const std::string& text);
  bool overThreshold;  // the chunk size puts the threshold at or below the stored size
  const char* line;    // what extracting it prints
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.label; }

std::string Whole(const std::string& text) { return zrvarn::test::Deflate(text); }

// The stream of the text's first fraction, not ended, then a block of the
// reserved type, and after it a stream of the rest (never reached), so
// that the damage lies at that fraction of the entry's data.
std::string DamagedAt(const std::string& text, double fraction) {
  const size_t at = static_cast<size_t>(static_cast<double>(text.size()) * fraction);
  return zrvarn::test::Deflate(text.substr(0, at), false) + "\x07" + zrvarn::test::Deflate(text.substr(at));
}
std::string DamagedNearStart(const std::string& text) { return DamagedAt(text, 0.02); }
std::string DamagedInMiddle(const std::string& text) { return DamagedAt(text, 0.5); }
std::string DamagedNearEnd(const std::string& text) { return DamagedAt(text, 0.98); }
// The whole stream without its last bytes.
std::string CutShort(const std::string& text) {
  const std::string whole = Whole(text);
  return whole.substr(0, whole.size() - 40);
}
// A bit flipped in the middle, where it meets a Huffman code.
std::string FlippedInMiddle(const std::string& text) {
  std::string whole = Whole(text);
  whole[whole.size() / 2] = static_cast<char>(whole[whole.size() / 2] ^ 0x08);
  return whole;
}

const Row kRows[] = {
    {"just_under", Whole, false, ""},
    {"just_over", Whole, true, ""},
    {"damaged_near_start", DamagedNearStart, true, "error -3 with zipfile in unzReadCurrentFile\n"},
    {"damaged_in_middle", DamagedInMiddle, true, "error -3 with zipfile in unzReadCurrentFile\n"},
    {"damaged_near_end", DamagedNearEnd, true, "error -3 with zipfile in unzReadCurrentFile\n"},
    {"cut_short", CutShort, true, "error -3 with zipfile in unzReadCurrentFile\n"},
    {"flipped_in_middle", FlippedInMiddle, true, nullptr},  // whichever line one decoder prints
};

struct Made {
  std::string archive;
  uint64_t chunk = 0;
};

// Lines of words from a vocabulary of thousands: text that deflates about
// twofold, in blocks of a few KiB, as prose and logs do.
std::string Text() {
  std::mt19937 gen(77);
  std::vector<std::string> words(4000);
  for (std::string& word : words) {
    const size_t length = 2 + gen() % 9;
    for (size_t i = 0; i < length; ++i) word += static_cast<char>('a' + gen() % 26);
  }
  std::string text;
  text.reserve(kText + 16);
  while (text.size() < kText) {
    text += words[gen() % words.size()];
    text += gen() % 10 == 0 ? '\n' : ' ';
  }
  return text;
}

Made MakeArchive(const TempDir& dir, const Row& row) {
  const std::string text = Text();
  RawEntry entry("big.txt", text, 8);
  entry.stored = row.stored(text);
  Made made;
  made.archive = dir / "in.zip";
  WriteFile(dir.path() / "in.zip", BuildZip({entry}).bytes);
  // Sixteen chunks reach the stored size exactly, or pass it by a few bytes.
  const uint64_t size = entry.stored->size();
  made.chunk = row.overThreshold ? size / zrvarn::decoding::kSplitMinChunks : size / zrvarn::decoding::kSplitMinChunks + 1;
  return made;
}

class SplitEntries : public testing::TestWithParam<Row> {};

TEST_P(SplitEntries, ExtractAsOneThreadDoes) {
  const Row& row = GetParam();
  TempDir dir;
  const Made made = MakeArchive(dir, row);
  const SplitChunk chunk(made.chunk);
  const zrvarn::decoding::SplitTotals before = zrvarn::decoding::SplitTotalsSoFar();
  const ExtractionOutcome one = zrvarn::test::ExpectTheOutcomeOfOneThread(
      made.archive, dir.path(), [](const std::string& dest) { WriteFile(zrvarn::test::U8Path(dest + "big.txt"), kOld); });
  const zrvarn::decoding::SplitTotals after = zrvarn::decoding::SplitTotalsSoFar();
  // 16 threads split it (and 1, 2 and 4 do not), when it is over the
  // threshold; damaged data hand over to one decoder, whole data never.
  EXPECT_EQ(after.streams - before.streams, row.overThreshold ? 1u : 0u);
  if (row.overThreshold && row.line != nullptr) {
    EXPECT_EQ(after.fallBacks - before.fallBacks, *row.line != '\0' ? 1u : 0u);
  }
  if (row.line != nullptr) {
    EXPECT_EQ(one.printed, row.line);
  }
  const std::string text = Text();
  const std::string kept = ReadFile(dir.path() / "t1" / "big.txt");
  if (one.result == 0) {
    EXPECT_TRUE(kept == text);
  } else {
    EXPECT_EQ(kept, kOld);
  }
}

class CountingCheck : public zrvarn::EntryCheck {
 public:
  void Failed(const std::string& name, zrvarn::EntryFault fault) override {
    failures += name + " " + std::to_string(static_cast<int>(fault)) + "\n";
  }
  std::string failures;
};

struct Streamed {
  int result = 99;
  std::string printed;
  std::string data;
};

// The check (as `test`) and the data stream (as `-p`) at threads.
Streamed CheckAt(const char* threads, const std::string& archive) {
  zrvarn::test::SetThreads(threads);
  CountingCheck check;
  Streamed streamed;
  streamed.printed = CaptureStdout([&] { streamed.result = zrvarn::ArchiveExtractor().Check(archive.c_str(), check); });
  streamed.data = check.failures;
  zrvarn::test::SetThreads(zrvarn::test::StartingThreads());
  return streamed;
}

Streamed StreamAt(const char* threads, const std::string& archive, const TempDir& dir) {
  zrvarn::test::SetThreads(threads);
  Streamed streamed;
  const std::string path = dir / (std::string("data") + threads);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return streamed;
  zrvarn::ExtractionOptions options;
  options.dataOut = out;
  streamed.printed =
      CaptureStdout([&] { streamed.result = zrvarn::ArchiveExtractor().Walk(archive.c_str(), "", nullptr, &options); });
  std::fclose(out);
  streamed.data = ReadFile(path);
  zrvarn::test::SetThreads(zrvarn::test::StartingThreads());
  return streamed;
}

TEST_P(SplitEntries, CheckAndStreamAsOneThreadDoes) {
  const Row& row = GetParam();
  TempDir dir;
  const Made made = MakeArchive(dir, row);
  const SplitChunk chunk(made.chunk);
  const uint64_t before = zrvarn::decoding::SplitTotalsSoFar().streams;
  const Streamed checkedOne = CheckAt("1", made.archive);
  const Streamed checked = CheckAt("16", made.archive);
  EXPECT_EQ(checked.result, checkedOne.result);
  EXPECT_EQ(checked.printed, checkedOne.printed);
  EXPECT_EQ(checked.data, checkedOne.data);
  const Streamed streamedOne = StreamAt("1", made.archive, dir);
  const Streamed streamed = StreamAt("16", made.archive, dir);
  EXPECT_EQ(streamed.result, streamedOne.result);
  EXPECT_EQ(streamed.printed, streamedOne.printed);
  EXPECT_TRUE(streamed.data == streamedOne.data) << "the bytes streamed differ";
  EXPECT_EQ(zrvarn::decoding::SplitTotalsSoFar().streams - before, row.overThreshold ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Extraction, SplitEntries, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

}  // namespace
