// entry_judgement.h -- what the walk does with the entry it stands on, decided before anything is done.
//
// The entry step (ArchiveExtractor::ExtractCurrent) first judges the entry:
// its name (unsafe names, the host's selection, a directory or a file), its
// records and local header, its span before the overlap ledger, and for a
// file written below the destination whether an existing file is kept,
// whether a worker wrote it ahead, and whether its directory leads outside
// through a link. Nothing is made, written or printed while judging; the
// decision names the one way of acting on the entry, which the entry step
// then carries out (entry_extraction.cpp).
#pragma once

#include <cstddef>
#include <string>

#include <unzip.h>

#include "entry_check.h"
#include "entry_outcome.h"
#include "src/extract/archive/entry_data.h"
#include "src/extract/archive/entry_records.h"
#include "src/extract/output/entry_metadata.h"
#include "src/extract/pipeline/entry_pipeline.h"

namespace zrvarn {

struct ExtractionContext;

// Where the entries of a walk that writes go: destDir is the plain prefix of
// every output path (null when it could not be had); withoutPath drops the
// directories of the names.
struct EntryPlace {
  const char* destDir = nullptr;
  bool withoutPath = false;
};

struct EntryDecision {
  enum class Action {
    kNothing,        // done as it is: not selected, a repeat, a directory in a check, a stream or without paths
    kStop,           // the walk stops with code, after the line of the archive library's call named by where
    kRefuse,         // not extracted for fault: reported to the check, else its line
    kKeepExisting,   // something is at path, and the host keeps what is there (or it is not older)
    kPassOverAbsent, // nothing is at path, and the host replaces only what exists
    kMakeDirectory,  // a directory entry's directory, at path
    kWriteFile,      // a file entry that the walk writes itself, at path
    kKeepWritten,    // a file entry that a worker wrote ahead at path (written): the walk finishes it
    kCheckData,      // a file entry's data decoded and compared with its record, nothing written
    kStreamData,     // a file entry's data sent to the host's stream
  };
  Action action = Action::kNothing;
  // kStop: the code, and the call its line names (null: memory ran out, told
  // by its own line). kRefuse: the code with which extraction stops when
  // the fault is the record's, the method's or encryption.
  int code = kEntryDone;
  const char* where = nullptr;
  EntryFault fault = EntryFault::kBadRecord;  // kRefuse
  // Decided from the name alone: memory that runs out while acting on it
  // stops the walk after its line, as while judging the name.
  bool byName = false;

  // The entry: its name as extraction decodes it; once its data were
  // found, its central record and where its data lie.
  std::string name;
  entry_records::CentralRecord central;
  EntryLocation location;
  // The entry's path below the destination is claimed against the earlier
  // entries' (a check, or a write that keeps the names' directories).
  bool claimsPath = false;
  // The output path, and where the name below the destination begins in it.
  std::string path;
  size_t belowDestination = 0;
  // kKeepWritten: what the worker made, until the walk is done with it
  // (EntryPipeline::DoneWithWritten).
  EntryPipeline::Written* written = nullptr;
};

// Judges the entry whose central record the walk's cursor stands on
// (context.cursor). archive is minizip's handle, read only where the walk
// asked minizip of the record (extraction_context.h); it is not moved.
EntryDecision JudgeEntry(unzFile archive, const EntryPlace& place, ExtractionContext& context);

// The time and mode that the central record on which the walk's cursor
// stands gives (entry_metadata.h).
EntryMetadata CurrentMetadata(const ExtractionContext& context);

}  // namespace zrvarn
