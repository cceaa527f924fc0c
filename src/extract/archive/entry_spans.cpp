// entry_spans.cpp -- the bookkeeping of the archive bytes that extracted entries were read from.
#include "entry_spans.h"

#include <iterator>

namespace zrvarn::entry_spans {

Span LocalSpan(uint64_t dataStart, uint64_t nameSize, uint64_t extraSize, uint64_t compressedSize) {
  const uint64_t header = kLocalHeaderFixedSize + nameSize + extraSize;
  Span span;
  span.start = dataStart >= header ? dataStart - header : 0;
  span.end = compressedSize > UINT64_MAX - dataStart ? UINT64_MAX : dataStart + compressedSize;
  return span;
}

Verdict Ledger::Admit(const Span& span, const RecordFields& fields) {
  const Verdict verdict = Judge(span, fields);
  if (history_ && verdict != Verdict::kNeedsHistory) history_->insert(Record{span, fields});
  return verdict;
}

void Ledger::SetHistory(const std::vector<Record>& earlier) { history_.emplace(earlier.begin(), earlier.end()); }

Verdict Ledger::Judge(const Span& span, const RecordFields& fields) {
  if (directoryStart_ && span.end > *directoryStart_) return Verdict::kOverlapsDirectory;

  // In data order: after the last run, merged into it when no local header
  // fits between them.
  if (runs_.empty() || span.start >= runs_.rbegin()->second.end) {
    if (!runs_.empty() && span.start - runs_.rbegin()->second.end < kLocalHeaderFixedSize) {
      runs_.rbegin()->second = Run{span.end, span.start, fields};
    } else {
      runs_.emplace_hint(runs_.end(), span.start, Run{span.end, span.start, fields});
    }
    return Verdict::kAccepted;
  }

  const auto next = runs_.upper_bound(span.start);  // the first run starting after the span does
  const bool overlapsNext = next != runs_.end() && next->first < span.end;
  if (next != runs_.begin()) {
    const Run& before = std::prev(next)->second;
    if (before.end > span.start) {
      if (overlapsNext || before.end < span.end) return Verdict::kOverlapsEntry;  // reaches past the run
      if (before.lastStart == span.start && before.end == span.end && before.last == fields) {
        return Verdict::kRepeat;
      }
      if (!history_) return Verdict::kNeedsHistory;
      return history_->count(Record{span, fields}) != 0 ? Verdict::kRepeat : Verdict::kOverlapsEntry;
    }
  }
  if (overlapsNext) return Verdict::kOverlapsEntry;
  runs_.emplace_hint(next, span.start, Run{span.end, span.start, fields});
  return Verdict::kAccepted;
}

}  // namespace zrvarn::entry_spans
