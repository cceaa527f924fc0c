// entry_spans.h -- which bytes of the archive each extracted entry was read from.
//
// Several central records may point at one local entry, or at local headers
// inside another entry's data: a few kilobytes then extract as gigabytes. An
// entry's span is its local header, name, local extra field and compressed
// data; an entry is extracted only when its span shares no byte with the
// spans of the entries accepted before it in the same call, nor with the
// central directory and the end records behind it. A data descriptor is not
// part of a span: it may or may not carry its signature and its own sizes,
// and no local header fits into the at most 24 bytes it takes.
//
// Archives list their entries in the order of their data, nearly always: such
// an entry is compared with the end of the last span alone and extends the
// last run of spans, at no memory. Spans out of that order are looked up in
// an ordered map, O(log n), one node each. Spans are merged into runs when
// fewer bytes than the smallest local header lie between them, so that no
// later span can fall between them unseen.
//
// A record that repeats an earlier one exactly names the same span: it is
// told from other records for the same bytes by its fields themselves (name,
// method, CRC-32, both sizes), never by a digest of them, which a forger could
// match with fields of his choosing. A run keeps the fields of its last span
// only; a span that falls inside a run elsewhere can only be judged against
// every earlier record, which the caller then hands over once
// (Verdict::kNeedsHistory); from then on every record's span and fields are
// kept, a few dozen bytes and the name each, as the archive is out of the
// ordinary anyway. Pure bookkeeping: the reading of the positions is the
// caller's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "src/common/zip_records.h"

namespace zrvarn::entry_spans {

// The fixed part of a local header, the smallest span there is.
constexpr uint64_t kLocalHeaderFixedSize = zip_records::kLocalFixedSize;

// The bytes [start, end) of the archive file, as absolute file offsets.
struct Span {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The span of an entry whose data begin at dataStart, behind a local header
// with a name of nameSize and an extra field of extraSize bytes, followed by
// compressedSize bytes; an end beyond 2^64 is cut at 2^64 - 1.
Span LocalSpan(uint64_t dataStart, uint64_t nameSize, uint64_t extraSize, uint64_t compressedSize);

// What tells two central records for the same span apart: two records are
// the same file listed twice only when all of these are equal.
struct RecordFields {
  std::string name;  // as decoded for extraction
  uint64_t method = 0;
  uint64_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;

  auto Tied() const { return std::tie(name, method, crc, compressedSize, uncompressedSize); }
  bool operator==(const RecordFields& other) const { return Tied() == other.Tied(); }
  bool operator<(const RecordFields& other) const { return Tied() < other.Tied(); }
};

enum class Verdict {
  kAccepted,           // a span of its own: extract it
  kRepeat,             // the same span and record as an accepted entry: already extracted
  kOverlapsEntry,      // shares bytes with an accepted entry's span
  kOverlapsDirectory,  // reaches into the central directory or the records after it
  kNeedsHistory,       // lies within the span of an earlier entry: SetHistory, then ask again
};

// One earlier record: its span and fields.
struct Record {
  Span span;
  RecordFields fields;

  bool operator<(const Record& other) const {
    return std::tie(span.start, span.end, fields) < std::tie(other.span.start, other.span.end, other.fields);
  }
};

class Ledger {
 public:
  // directoryStart: where the central directory begins; from there to the
  // end of the file nothing belongs to an entry. nullopt when unknown.
  explicit Ledger(std::optional<uint64_t> directoryStart = std::nullopt) : directoryStart_(directoryStart) {}

  // Judges the span of the next entry and keeps it when it is accepted.
  // fields: those of its central record.
  Verdict Admit(const Span& span, const RecordFields& fields);

  // Hands over every file record before the one being judged, in any order.
  void SetHistory(const std::vector<Record>& earlier);
  bool HasHistory() const { return history_.has_value(); }

  // How many runs are kept (for tests of the bookkeeping's size).
  size_t RunCount() const { return runs_.size(); }

 private:
  // Spans merged into [key, end); the last span merged in is [lastStart, end).
  struct Run {
    uint64_t end;
    uint64_t lastStart;
    RecordFields last;
  };

  Verdict Judge(const Span& span, const RecordFields& fields);

  std::map<uint64_t, Run> runs_;
  std::optional<uint64_t> directoryStart_;
  // Every record seen since SetHistory.
  std::optional<std::set<Record>> history_;
};

}  // namespace zrvarn::entry_spans
