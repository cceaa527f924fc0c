// extraction_context.h -- what one extraction call carries from entry to entry.
#pragma once

#include <cstdint>
#include <memory>

#include "entry_check.h"
#include "extraction_options.h"
#include "src/common/archive_reader.h"
#include "src/extract/archive/directory_cursor.h"
#include "src/extract/archive/directory_layout.h"
#include "src/extract/archive/entry_spans.h"
#include "src/extract/names/claimed_paths.h"
#include "src/extract/names/made_paths.h"
#include "src/extract/output/entry_metadata.h"
#include "src/extract/pipeline/entry_pipeline.h"
#include "src/platform/output_tree.h"
#include "src/platform/platform.h"

namespace zrvarn {

struct ExtractionContext {
  // The archive bytes of the entries accepted so far, and where the central
  // directory begins.
  entry_spans::Ledger spans;
  // False when the destination's directory was missing or empty when the call
  // began: then every file below it is the call's own, and none is looked for
  // before it is written.
  bool destinationMayHoldFiles = true;
  // The destination's directory, when it held something as the call began:
  // links it held that lead outside it are never followed (output_tree.h).
  std::unique_ptr<platform::OutputTree> tree;
  // The files this call wrote in place while destinationMayHoldFiles is
  // false, and the directories it made or found.
  MadePaths made;
  // The paths that the entries extracted so far claim, by their names alone,
  // whatever happened on disk; a check claims them too.
  ClaimedPaths claimed{platform::kWindowsPathRules};
  // The archive as the entry step reads it itself: one reader walks the
  // central records, the other the local headers and data, each through a
  // stream of its own.
  std::unique_ptr<ArchiveReader> directory;
  std::unique_ptr<ArchiveReader> data;
  // Where the central records lie, and the bytes in front of the archive (as
  // in self-extracting archives) that its stored offsets do not count, for
  // walks over them besides minizip's (directory_cursor.h).
  central_directory::Layout layout;
  // The walk's cursor, standing on the central record of the entry the walk
  // stands on (null outside a walk), and how reading it went.
  // recordAskedOfMinizip: the cursor could not vouch that minizip reads the
  // record as it does (it failed, or the record's extra field runs past
  // what it holds), so the walk put minizip's handle on the record and the
  // judging step takes minizip's reading of it first, with minizip's code.
  // recordRead: the judging step found the record read, the entry named.
  const central_directory::Cursor* cursor = nullptr;
  central_directory::Cursor::Step recordStep = central_directory::Cursor::Step::kRecord;
  bool recordAskedOfMinizip = false;
  bool recordRead = false;
  // Set when the walk is a check (entry_check.h): nothing is written, and
  // each failing entry is reported to it instead of printing its line.
  EntryCheck* check = nullptr;
  // What the host asked beyond extracting every entry; null for the export.
  const ExtractionOptions* options = nullptr;
  // With options->restoreTimesAndModes: the directory entries' directories,
  // whose times and modes are set once the walk has written their contents.
  PendingDirectories pendingDirectories;
  // The workers that decode entries ahead of the walk (null: the entry step
  // decodes each itself), and the index of the entry the walk stands on.
  std::unique_ptr<EntryPipeline> pipeline;
  uint64_t entryIndex = 0;
};

}  // namespace zrvarn
