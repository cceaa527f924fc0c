// entry_spans.cpp -- the bookkeeping of the archive bytes that extracted entries were read from.
#include "entry_spans.h"

#include <functional>
#include <iterator>
#include <string>

namespace zrvarn::entry_spans {
namespace {

uint64_t Mix(uint64_t digest, uint64_t value) {
  // The 64-bit FNV prime over whole values: enough to tell records apart that
  // share a span, which only repeated or hostile records do.
  return (digest ^ value) * 0x100000001B3ULL;
}

}  // namespace

Span LocalSpan(uint64_t dataStart, uint64_t nameSize, uint64_t extraSize, uint64_t compressedSize) {
  const uint64_t header = kLocalHeaderFixedSize + nameSize + extraSize;
  Span span;
  span.start = dataStart >= header ? dataStart - header : 0;
  span.end = compressedSize > UINT64_MAX - dataStart ? UINT64_MAX : dataStart + compressedSize;
  return span;
}

uint64_t RecordDigest(std::string_view name, uint64_t method, uint64_t crc, uint64_t compressedSize,
                      uint64_t uncompressedSize) {
  uint64_t digest = 0xCBF29CE484222325ULL;
  digest = Mix(digest, std::hash<std::string_view>{}(name));
  digest = Mix(digest, name.size());
  digest = Mix(digest, method);
  digest = Mix(digest, crc);
  digest = Mix(digest, compressedSize);
  return Mix(digest, uncompressedSize);
}

Verdict Ledger::Admit(const Span& span, uint64_t digest) {
  const Verdict verdict = Judge(span, digest);
  if (history_ && verdict != Verdict::kNeedsHistory) history_->emplace(span.start, span.end, digest);
  return verdict;
}

void Ledger::SetHistory(const std::vector<Record>& earlier) {
  history_.emplace();
  for (const Record& record : earlier) history_->emplace(record.span.start, record.span.end, record.digest);
}

Verdict Ledger::Judge(const Span& span, uint64_t digest) {
  if (directoryStart_ && span.end > *directoryStart_) return Verdict::kOverlapsDirectory;

  // In data order: after the last run, merged into it when no local header
  // fits between them.
  if (runs_.empty() || span.start >= runs_.rbegin()->second.end) {
    if (!runs_.empty() && span.start - runs_.rbegin()->second.end < kLocalHeaderFixedSize) {
      runs_.rbegin()->second = Run{span.end, span.start, digest};
    } else {
      runs_.emplace_hint(runs_.end(), span.start, Run{span.end, span.start, digest});
    }
    return Verdict::kAccepted;
  }

  const auto next = runs_.upper_bound(span.start);  // the first run starting after the span does
  const bool overlapsNext = next != runs_.end() && next->first < span.end;
  if (next != runs_.begin()) {
    const Run& before = std::prev(next)->second;
    if (before.end > span.start) {
      if (overlapsNext || before.end < span.end) return Verdict::kOverlapsEntry;  // reaches past the run
      if (before.lastStart == span.start && before.end == span.end && before.lastDigest == digest) {
        return Verdict::kRepeat;
      }
      if (!history_) return Verdict::kNeedsHistory;
      return history_->count({span.start, span.end, digest}) != 0 ? Verdict::kRepeat : Verdict::kOverlapsEntry;
    }
  }
  if (overlapsNext) return Verdict::kOverlapsEntry;
  runs_.emplace_hint(next, span.start, Run{span.end, span.start, digest});
  return Verdict::kAccepted;
}

}  // namespace zrvarn::entry_spans
