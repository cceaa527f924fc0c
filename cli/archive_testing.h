// archive_testing.h -- `zrvarn test`: extraction's walk run as a check, one line per failing entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "src/extract/entry_check.h"
#include "src/extract/extraction_options.h"

namespace zrvarn::cli {

struct TestOutcome {
  bool whole = false;   // extraction would extract every entry whole
  uint64_t failed = 0;  // the entries reported as failing
  ExtractionOptions::Totals totals;  // what the walk read of the archive, for the summary
};

// Decodes every entry of the archive at path with extraction's own walk,
// decoders and rules (ArchiveExtractor::Check), writing nothing, and prints
// one line to out for each failing entry: "NAME: REASON", the name escaped
// as in the library's lines.
TestOutcome TestArchive(const std::string& path, std::FILE* out);

// What the check finds after a failed extraction.
struct FirstFailure {
  std::string line;     // "cannot extract NAME: REASON" for the first failing entry; empty for none
  bool walked = false;  // the check walked every entry (it failed none, or reported each it failed)
  bool noMemory = false;  // the first failing entry ran out of memory
};
// counts: when set, only the entries it says yes to (those a selection
// extracts) are checked and taken as failing; the others are passed over as
// the selection's extraction passes them over, their spans still judged.
// junkPaths: judged as an extraction without paths (unzip -j) judges them.
FirstFailure FirstFailingEntry(const std::string& path,
                               const std::function<bool(const std::string& name)>& counts = nullptr,
                               bool junkPaths = false);

// Every entry that the check finds failing, with its reason's words, in the
// walk's order; counts and junkPaths as for FirstFailingEntry.
std::vector<std::pair<std::string, std::string>> FailingEntries(
    const std::string& path, const std::function<bool(const std::string& name)>& counts = nullptr,
    bool junkPaths = false);

// The reason's words in those lines, e.g. "CRC-32 mismatch".
const char* FaultText(EntryFault fault);

}  // namespace zrvarn::cli
