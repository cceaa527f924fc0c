// entry_spans_test.cpp -- which spans of archive bytes are accepted, repeated or refused, and what is kept.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/extract/archive/entry_spans.h"

namespace {

namespace es = zrvarn::entry_spans;
using es::Verdict;

// Records in the table differ by one number, which stands for all their fields.
es::RecordFields FieldsOf(uint64_t record) { return es::RecordFields{"entry.txt", 8, record, 10, 20}; }

struct Step {
  uint64_t start;
  uint64_t end;
  uint64_t record;  // FieldsOf
  Verdict verdict;
  bool viaHistory = false;  // judged only once the earlier records were handed over
};

struct SpanCase {
  const char* label;
  std::optional<uint64_t> directoryStart;
  std::vector<Step> steps;
  size_t runs;  // runs kept at the end
};

std::ostream& operator<<(std::ostream& os, const SpanCase& c) { return os << c.label; }

constexpr Verdict kAccepted = Verdict::kAccepted;
constexpr Verdict kRepeat = Verdict::kRepeat;
constexpr Verdict kEntry = Verdict::kOverlapsEntry;
constexpr Verdict kDirectory = Verdict::kOverlapsDirectory;

class LedgerTest : public testing::TestWithParam<SpanCase> {};

TEST_P(LedgerTest, JudgesEachSpanInTurn) {
  const SpanCase& c = GetParam();
  es::Ledger ledger(c.directoryStart);
  std::vector<es::Record> earlier;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    const es::Span span{step.start, step.end};
    Verdict verdict = ledger.Admit(span, FieldsOf(step.record));
    const bool asked = verdict == Verdict::kNeedsHistory;
    if (asked) {
      EXPECT_FALSE(ledger.HasHistory()) << "step " << i << ": asked twice";
      ledger.SetHistory(earlier);
      verdict = ledger.Admit(span, FieldsOf(step.record));
    }
    EXPECT_EQ(verdict, step.verdict) << "step " << i;
    EXPECT_EQ(asked, step.viaHistory) << "step " << i;
    earlier.push_back(es::Record{span, FieldsOf(step.record)});
  }
  EXPECT_EQ(ledger.RunCount(), c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, LedgerTest,
    testing::Values(
        // In data order, back to back or with a data descriptor between: one run, whatever the count.
        SpanCase{"ascending_adjacent", 1000, {{0, 100, 1, kAccepted}, {100, 200, 2, kAccepted}, {200, 300, 3, kAccepted}}, 1},
        SpanCase{"ascending_with_descriptors", 1000,
                 {{0, 100, 1, kAccepted}, {116, 200, 2, kAccepted}, {224, 300, 3, kAccepted}}, 1},
        // A gap that a local header fits into starts a run of its own.
        SpanCase{"ascending_with_a_gap", 1000, {{0, 100, 1, kAccepted}, {130, 200, 2, kAccepted}}, 2},
        // Out of data order, but apart: accepted, looked up among the runs.
        SpanCase{"descending", 1000, {{200, 300, 1, kAccepted}, {100, 200, 2, kAccepted}, {0, 100, 3, kAccepted}}, 3},
        SpanCase{"into_a_gap_between_runs", 1000,
                 {{0, 100, 1, kAccepted}, {200, 300, 2, kAccepted}, {100, 200, 3, kAccepted}}, 3},
        // One byte in common is enough, either end.
        SpanCase{"overlaps_by_one_byte_at_the_start", 1000, {{100, 200, 1, kAccepted}, {199, 300, 2, kEntry}}, 1},
        SpanCase{"overlaps_by_one_byte_at_the_end", 1000, {{100, 200, 1, kAccepted}, {0, 101, 2, kEntry}}, 1},
        SpanCase{"overlaps_the_next_run", 1000,
                 {{0, 100, 1, kAccepted}, {300, 400, 2, kAccepted}, {150, 301, 3, kEntry}}, 2},
        // Many records for one local entry under other names; the quoted local header inside another's data.
        SpanCase{"same_span_other_records", 1000,
                 {{0, 500, 1, kAccepted}, {0, 500, 2, kEntry, true}, {0, 500, 3, kEntry}}, 1},
        SpanCase{"quoted_inside", 1000, {{0, 500, 1, kAccepted}, {40, 500, 2, kEntry, true}}, 1},
        SpanCase{"quoted_inside_with_the_same_digest", 1000, {{0, 500, 1, kAccepted}, {40, 500, 1, kEntry, true}}, 1},
        SpanCase{"covers_an_earlier_one", 1000, {{100, 200, 1, kAccepted}, {0, 300, 2, kEntry}}, 1},
        // The same record again is a repeat, right after it or as the last of its run.
        SpanCase{"repeated_record", 1000,
                 {{0, 100, 1, kAccepted}, {0, 100, 1, kRepeat}, {100, 200, 2, kAccepted}, {100, 200, 2, kRepeat}}, 1},
        SpanCase{"repeated_out_of_order", 1000,
                 {{500, 600, 1, kAccepted}, {0, 100, 2, kAccepted}, {700, 800, 3, kAccepted}, {0, 100, 2, kRepeat},
                  {500, 600, 1, kRepeat}}, 3},
        // A record from inside a run: judged against every earlier record, once handed over.
        SpanCase{"directory_listed_twice", 1000,
                 {{0, 100, 1, kAccepted}, {100, 200, 2, kAccepted}, {200, 300, 3, kAccepted}, {0, 100, 1, kRepeat, true},
                  {100, 200, 2, kRepeat}, {200, 300, 3, kRepeat}, {100, 200, 9, kEntry}}, 1},
        SpanCase{"same_span_longer", 1000, {{0, 100, 1, kAccepted}, {0, 101, 1, kEntry}}, 1},
        // Nothing may reach the central directory, or lie beyond it.
        SpanCase{"up_to_the_directory", 1000, {{900, 1000, 1, kAccepted}}, 1},
        SpanCase{"into_the_directory", 1000, {{0, 100, 1, kAccepted}, {900, 1001, 2, kDirectory}}, 1},
        SpanCase{"beyond_the_directory", 1000, {{2000, 2100, 1, kDirectory}}, 0},
        SpanCase{"directory_unknown", std::nullopt, {{2000, 2100, 1, kAccepted}}, 1}),
    [](const testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.label); });

TEST(LocalSpanTest, ReachesBackOverTheLocalHeaderAndForwardOverTheData) {
  const es::Span span = es::LocalSpan(1000 + 30 + 5 + 9, 5, 9, 77);
  EXPECT_EQ(span.start, 1000u);
  EXPECT_EQ(span.end, 1000u + 30 + 5 + 9 + 77);
  // A size that would carry the end past 2^64 is cut there, still overlapping everything after.
  EXPECT_EQ(es::LocalSpan(100, 0, 0, UINT64_MAX - 10).end, UINT64_MAX);
}

// A record for the same bytes is a repeat only when every field is equal;
// one field apart is another record, refused, whether the earlier one is the
// last of its run or found among every earlier record.
TEST(RecordFieldsTest, ARepeatNeedsEveryFieldEqual) {
  const es::RecordFields base{"a.txt", 8, 0x1234, 2, 3};
  std::vector<es::RecordFields> others(5, base);
  others[0].name = "b.txt";
  others[1].name = "a.txt.";
  others[2].method = 0;
  others[3].crc = 0x1235;
  others[4].compressedSize = 9;
  others.push_back(base);
  others.back().uncompressedSize = 9;
  for (const es::RecordFields& other : others) {
    es::Ledger inRun(1000);
    ASSERT_EQ(inRun.Admit({0, 100}, base), kAccepted);
    EXPECT_EQ(inRun.Admit({0, 100}, base), kRepeat);
    EXPECT_EQ(inRun.Admit({0, 100}, other), Verdict::kNeedsHistory);
    inRun.SetHistory({es::Record{{0, 100}, base}});
    EXPECT_EQ(inRun.Admit({0, 100}, other), kEntry) << other.name;
    EXPECT_EQ(inRun.Admit({0, 100}, base), kRepeat);
  }
}

}  // namespace
