// extraction_driver.cpp -- opening an archive and walking its entries in central-directory order.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "src/boundary/archive_extractor.h"
#include "src/common/archive_file.h"
#include "entry_outcome.h"
#include "extraction_context.h"
#include "src/common/handles.h"
#include "src/common/ordered_pipeline.h"
#include "src/boundary/result.h"
#include "src/common/archive_reader.h"
#include "src/extract/archive/directory_cursor.h"
#include "src/extract/archive/directory_layout.h"
#include "src/extract/archive/end_record.h"
#include "src/extract/pipeline/worker_count.h"
#include "src/platform/platform.h"
#include "src/platform/temporary_files.h"
#include "src/text/printable.h"
#include "src/boundary/tool_library.h"

namespace zrvarn {
namespace {

// The windows of the readers: central records are read in order, a window
// holding hundreds of them; local headers and small entries' data lie next
// to each other, larger data are read in blocks of their own.
constexpr size_t kDirectoryWindowSize = 64 * 1024;
constexpr size_t kDataWindowSize = 64 * 1024;

// False (with the usual line) when minizip cannot read the header of the
// central record on which archive stands.
bool CurrentRecordReadable(unzFile archive) {
  unz_file_info64 info{};
  const int code = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (code == UNZ_OK) return true;
  std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", code);
  return false;
}

// minizip's handle, kept on a record only where the walk's cursor cannot
// vouch that minizip reads the record as it does: then minizip's reading
// decides, with its codes and lines, as when the walk stepped through the
// handle. The handle opened on the first record; it is moved the way the
// walk once moved it (unzGoToNextFile) from the record before, else put on
// the record by its place, which reads the same once minizip read every
// record between.
class MinizipHandle {
 public:
  explicit MinizipHandle(unzFile archive) : archive_(archive) {}

  // True when minizip is to read the record on which cursor stands: the
  // cursor could not read it, its extra field runs past what it holds, or
  // minizip could not read the record before.
  bool Asked(central_directory::Cursor::Step step, const central_directory::Cursor& cursor) const {
    return step != central_directory::Cursor::Step::kRecord || !cursor.ExtraBlocksLieWithin() || lastUnread_;
  }

  // Puts the handle on the cursor's record; false after the line of the move that failed.
  bool MoveTo(const central_directory::Cursor& cursor) {
    if (at_ == cursor.index()) return true;
    unz64_file_pos place{cursor.start(), cursor.index()};
    const int code = at_ + 1 == cursor.index() ? unzGoToNextFile(archive_) : unzGoToFilePos64(archive_, &place);
    at_ = cursor.index();
    if (code == UNZ_OK) return true;
    std::printf("error %d with zipfile in unzGoToNextFile\n", code);
    return false;
  }

  // After the entry step: asked tells whether minizip was asked of the
  // record, read whether the record was read. False (after its line) when
  // the walk, stepping through the handle, would have stopped before the
  // next record: with the overflowed count it read the header again.
  bool After(bool asked, bool read, const central_directory::Layout& layout) {
    lastUnread_ = asked && !read;
    return !(lastUnread_ && layout.directoryEnd && !CurrentRecordReadable(archive_));
  }

  // Where the cursor cannot go past its record (its fixed part could not be
  // read), the handle is moved on as the walk once moved it, with the line
  // of its failure: minizip could not read that part either. Should minizip
  // move on all the same, the walk still ends there (the archive's file
  // read differently for the two), without a line.
  void MoveOnAlone() {
    const int code = unzGoToNextFile(archive_);
    if (code != UNZ_OK) std::printf("error %d with zipfile in unzGoToNextFile\n", code);
  }

 private:
  unzFile archive_;
  uint64_t at_ = 0;
  bool lastUnread_ = false;
};

// The directory that output paths below destDir land in: destDir up to its
// last separator (all of it when it ends in one), "." when it has none.
std::string DestinationDirectory(const std::string& destDir) {
  const size_t cut = destDir.find_last_of(platform::kWindowsPathRules ? "/\\" : "/");
  return cut == std::string::npos ? std::string(".") : destDir.substr(0, cut + 1);
}

// The codes with which one entry fails for what it holds or where it goes:
// a walk that keeps going passes over them. Others (no memory, a central
// record that cannot be read, a handle that cannot be put back) end it.
bool IsEntryFailure(int outcome) {
  return outcome == UNZ_BADZIPFILE || outcome == Z_DATA_ERROR || outcome == UNZ_CRCERROR || outcome == UNZ_ERRNO;
}

enum class Stepped { kEntry, kEnd, kFailed };

// Moves the walk to the next record (the first on the first call): the
// cursor reads it, and minizip's handle is put on it where minizip is asked
// of it (extraction_context.h). kEntry with the context standing on it;
// kEnd when the layout holds no more; kFailed after the line of the move of
// minizip's handle that failed.
Stepped StepToNextEntry(central_directory::Cursor& cursor, MinizipHandle& handle, ExtractionContext& context) {
  using Step = central_directory::Cursor::Step;
  Step step = cursor.Next();
  // Memory that ran out while workers held theirs is had once they are stopped, as one thread would have had it.
  if (step == Step::kNoMemory && context.pipeline && context.pipeline->StopWorkers()) step = cursor.Retry();
  if (step == Step::kEnd) return Stepped::kEnd;
  const bool asked = handle.Asked(step, cursor);
  if (asked && !handle.MoveTo(cursor)) return Stepped::kFailed;
  context.entryIndex = cursor.index();
  context.recordStep = step;
  context.recordAskedOfMinizip = asked;
  context.recordRead = false;
  return Stepped::kEntry;
}

// After the entry step, where the walk goes on: false (after the line that
// stepping through minizip's handle printed there) when it cannot.
bool StepPastEntry(central_directory::Cursor& cursor, MinizipHandle& handle, const WalkPosition& walk,
                   const central_directory::Layout& layout) {
  if (!handle.After(walk.recordAskedOfMinizip, walk.recordRead, layout)) return false;
  // A record whose name or extra field could not be read is passed over at the end its fixed part gives.
  if (walk.recordStep != central_directory::Cursor::Step::kRecord && !cursor.Resume()) {
    handle.MoveOnAlone();
    return false;
  }
  return true;
}

// Tells report the name of the entry on which the walk's cursor stands, as
// extraction decodes it, once the entry step read its record.
void ReportFailedEntry(const WalkPosition& walk, const std::function<void(const std::string&)>& report) {
  if (!walk.recordRead) return;
  try {
    report(walk.cursor->DecodedName());
  } catch (const std::bad_alloc&) {
    // Unnamed: the walk's result still says that an entry failed.
  }
}

// Opens the streams of the call's own readers, and their windows, before any
// worker takes a descriptor or memory: what one thread needs is had first.
// Without them no entry could be read: false after a line that says why.
bool OpenArchiveReaders(ArchiveAccess& archive, const char* zipPath) {
  if (archive.directory->Open() && archive.data->Open()) return true;
  if (archive.directory->outOfMemory() || archive.data->outOfMemory()) {
    std::puts("Error allocating memory");
  } else {
    text::PrintNamed(stdout, "error opening zipfile ", zipPath, "\n");
  }
  return false;
}

// Where the central records of archive lie. The archive's tail tells where
// the central directory begins, which no entry's bytes may reach, and with
// the overflowed count where it ends, which bounds the walk
// (directory_layout.h). An archive whose records disagree with minizip's
// reading of them is refused as one it could not open: the directory could
// then lie where the overlap rule does not look. nullopt (after a line when
// the tail cannot be read) refuses the archive.
std::optional<central_directory::Layout> ReadLayout(unzFile archive, const unz_global_info64& global,
                                                    const char* zipPath, uint64_t& fileSize) {
  if (zipPath == nullptr) return std::nullopt;  // no file to read the entries' data from
  std::optional<end_record::Tail> tail;
  try {
    tail = end_record::ReadTail(zipPath);
  } catch (const std::bad_alloc&) {
    std::puts("Error allocating memory");
    return std::nullopt;
  }
  // minizip read the archive, but it cannot be opened again: no descriptor is left, say.
  if (!tail) {
    text::PrintNamed(stdout, "error opening zipfile ", zipPath, "\n");
    return std::nullopt;
  }
  fileSize = tail->fileSize;
  return central_directory::FindLayout(archive, global, *tail);
}

// True when the walk decodes no entry at all: one that freshens only what
// is there, in a destination that was missing or empty.
bool DecodesNothing(const ExtractionContext& context, const char* destDir) {
  return destDir != nullptr && context.check == nullptr && context.options != nullptr &&
         context.options->dataOut == nullptr && context.options->onlyExisting && !context.destinationMayHoldFiles;
}

// Where the workers write ahead, for a walk that writes every entry it
// selects to its place below the destination; nullopt when it writes none,
// drops the names' directories or only replaces what is there, and when
// what is at a path decides in a destination that held files (each path
// then judged by the walk alone): the workers decode only.
std::optional<EntryPipeline::Writes> WritesAhead(const ExtractionContext& context, const char* destDir,
                                                 int extractWithoutPath) {
  const ExtractionOptions* options = context.options;
  if (destDir == nullptr || context.check != nullptr || extractWithoutPath != 0) return std::nullopt;
  if (options != nullptr && (options->dataOut != nullptr || options->onlyExisting)) return std::nullopt;
  if (options != nullptr && options->JudgesExisting() && context.destinationMayHoldFiles) return std::nullopt;
  try {
    return EntryPipeline::Writes{destDir, context.destinationMayHoldFiles, &context.made,
                                 options != nullptr && options->makeLinks && platform::kMakesLinks};
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // the walk writes every file itself
  }
}

// The workers that decode every file entry the walk selects ahead of it
// (null when there are none), and write them too where the walk writes
// every entry to its place below the destination (WritesAhead).
std::unique_ptr<EntryPipeline> StartPipeline(const ExtractionContext& context, const char* zipPath, const char* destDir,
                                             int extractWithoutPath, const central_directory::Layout& layout) {
  if (DecodesNothing(context, destDir)) return nullptr;
  const unsigned workers = WorkersForArchive(*context.directory, layout, WorkerThreads());
  if (workers == 0) return nullptr;
  std::unique_ptr<EntryPipeline> pipeline = EntryPipeline::Start(ArchiveFileDefinition(), zipPath, workers, layout,
                                                                 WritesAhead(context, destDir, extractWithoutPath));
  if (pipeline && context.options != nullptr) pipeline->DecryptWith(context.options->decryption);
  if (pipeline && context.options != nullptr && context.options->selects) {
    pipeline->SetSelection(&context.options->selects);
  }
  if (pipeline && context.check != nullptr) pipeline->CheckOnly();
  return pipeline;
}

// Readies the context of a walk over the archive at zipPath whose records
// lie as layout says: the call's own readers opened first, and what the
// destination held looked at. False after a line that says why no entry
// can be read.
bool OpenContext(ExtractionContext& context, const central_directory::Layout& layout, const char* zipPath,
                 const char* destDir) {
  context.spans = entry_spans::Ledger(layout.directoryStart);
  context.layout = layout;
  try {
    const zlib_filefunc64_def definition = ArchiveFileDefinition();
    context.directory = std::make_unique<ArchiveReader>(definition, zipPath, kDirectoryWindowSize);
    context.data = std::make_unique<ArchiveReader>(definition, zipPath, kDataWindowSize);
    if (destDir != nullptr && context.check == nullptr) {
      context.destinationMayHoldFiles = !platform::IsMissingOrEmptyDirectory(DestinationDirectory(destDir));
      if (context.destinationMayHoldFiles) context.tree = platform::OutputTree::Open(destDir);
    }
  } catch (const std::bad_alloc&) {
    if (!context.directory || !context.data) {
      std::puts("Error allocating memory");
      return false;
    }
    // Files are then looked for before each is written, which costs time only.
  }
  return OpenArchiveReaders(context, zipPath);
}

// Counts the entry on which the walk stands into the host's totals, which
// are known only while every record was read whole.
void CountEntry(const WalkPosition& walk, ExtractionOptions::Totals& totals) {
  ++totals.entries;
  if (walk.recordStep == central_directory::Cursor::Step::kRecord) {
    totals.uncompressedBytes += walk.cursor->record().uncompressedSize;
  } else {
    totals.known = false;
  }
}

}  // namespace

int ArchiveExtractor::Extract(const char* zipPath, const char* destDir) { return Walk(zipPath, destDir, nullptr); }

int ArchiveExtractor::Check(const char* zipPath, EntryCheck& check) { return Walk(zipPath, nullptr, &check); }

int ArchiveExtractor::Walk(const char* zipPath, const char* destDir, EntryCheck* check,
                           const ExtractionOptions* options) {
  if (ZRIsFileExists(zipPath) == 0) return kFailure;
  zlib_filefunc64_def definition = ArchiveReadDefinition();
  UnzipReader archive(unzOpen2_64(zipPath, &definition));
  if (!archive) {
    // minizip 1.1 takes an end record at offset 0 for none at all, so the
    // archive with no entries (a lone 22-byte record) fails to open: it holds
    // nothing to extract, which is a success.
    const std::optional<end_record::Tail> tail = end_record::ReadTail(zipPath);
    if (!tail || !end_record::IsEmptyArchive(*tail)) return kFailure;
    if (options != nullptr && options->totals != nullptr) {
      *options->totals = ExtractionOptions::Totals{true, 0, 0, tail->fileSize};
    }
    return kOk;
  }
  const int withoutPath = options != nullptr && options->junkPaths ? 1 : 0;
  const int result = ExtractAll(archive.get(), destDir, withoutPath, nullptr, zipPath, check, options);
  archive.Close();
  return result;
}

int ArchiveExtractor::ExtractAll(unzFile archive, const char* destDir, int extractWithoutPath, const char* /*password*/,
                                 const char* zipPath, EntryCheck* check, const ExtractionOptions* options) {
  unz_global_info64 global{};
  const int globalCode = unzGetGlobalInfo64(archive, &global);
  if (globalCode != UNZ_OK) {
    std::printf("error %d with zipfile in unzGetGlobalInfo \n", globalCode);
    return kFailure;  // no count to walk by: nothing is extracted
  }

  uint64_t fileSize = 0;
  const std::optional<central_directory::Layout> layout = ReadLayout(archive, global, zipPath, fileSize);
  if (!layout) return kFailure;
  ExtractionOptions::Totals totals{true, 0, 0, fileSize};
  ExtractionContext context;
  context.check = check;
  context.options = options;
  if (!OpenContext(context, *layout, zipPath, destDir)) return kFailure;

  context.pipeline = StartPipeline(context, zipPath, destDir, extractWithoutPath, *layout);

  bool allExtracted = true;
  central_directory::Cursor cursor(*context.directory, *layout);
  context.cursor = &cursor;
  MinizipHandle handle(archive);
  for (;;) {
    const Stepped stepped = StepToNextEntry(cursor, handle, context);
    if (stepped != Stepped::kEntry) {
      allExtracted = allExtracted && stepped == Stepped::kEnd;
      break;
    }
    const uint64_t visited = context.entryIndex;
    CountEntry(context, totals);
    // A process that is ending (its signal handler removed the live files) gets nothing more.
    if (temporary_files::Closing(temporary_files::Current())) {
      allExtracted = false;
      break;
    }
    if (context.pipeline) context.pipeline->Advance(visited);
    const int outcome = ExtractCurrent(archive, destDir, &extractWithoutPath, context);
    if (outcome == kEntryInterrupted) {
      allExtracted = false;
      break;
    }
    if (outcome != kEntryDone) {
      allExtracted = false;
      if (options != nullptr && options->entryFailed) ReportFailedEntry(context, options->entryFailed);
    }
    if (EntryStopsWalk(outcome) && !(options != nullptr && options->keepGoing && IsEntryFailure(outcome))) break;
    if (!StepPastEntry(cursor, handle, context, context.layout)) {
      allExtracted = false;
      break;
    }
  }
  // Nothing written ahead past where the walk ended stays; then directories get their times.
  if (context.pipeline) context.pipeline->Finish();
  if (options != nullptr && options->restoreTimesAndModes) context.pendingDirectories.ApplyAll();
  if (options != nullptr && options->totals != nullptr && allExtracted) *options->totals = totals;
  return allExtracted ? kOk : kFailure;
}

}  // namespace zrvarn
