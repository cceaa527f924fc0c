// entry_extraction.cpp -- the entry step: the entry on which an open archive stands judged, then acted on.
//
// JudgeEntry (entry_judgement.h) decides what is done with the entry; each
// way of acting on it has its step here: reporting a refusal or a stop,
// making a directory entry's directory, writing a file below the
// destination (or finishing the one a worker wrote ahead), checking a file
// entry's data, or sending them to the host's stream.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/boundary/archive_extractor.h"
#include "entry_check.h"
#include "entry_judgement.h"
#include "entry_outcome.h"
#include "extraction_context.h"
#include "src/common/handles.h"
#include "src/common/archive_reader.h"
#include "src/extract/archive/entry_data.h"
#include "src/extract/archive/entry_records.h"
#include "src/extract/names/entry_names.h"
#include "src/extract/output/output_buffer.h"
#include "src/extract/output/replacement_file.h"
#include "src/extract/pipeline/entry_pipeline.h"
#include "src/platform/platform.h"
#include "src/platform/temporary_files.h"
#include "src/text/printable.h"
#include "src/boundary/tool_library.h"

namespace zrvarn {
namespace {

// The walk's own write ran short of what workers may hold (room on the disk,
// inodes, descriptors): with the workers stopped it is tried once more, as
// one thread would have written it. Never returned from the entry step.
constexpr int kRedo = 2;

bool LeftForLack(int error) {
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC || error == EMFILE || error == ENFILE || error == ENOMEM;
}

// True once the process is ending (a signal's handler removed the live
// files): nothing more is made or moved into place, and nothing printed.
bool Ending() { return temporary_files::Closing(temporary_files::Current()); }

void PrintAllocationFailure() { std::puts("Error allocating memory"); }

// The fault of an entry whose data ended with status (not kData, not kEnd).
EntryFault FaultOf(EntryStream::Status status) {
  switch (status) {
    case EntryStream::Status::kReadFailed: return EntryFault::kReadFailed;
    case EntryStream::Status::kUnsupported: return EntryFault::kUnsupportedMethod;
    case EntryStream::Status::kNoMemory: return EntryFault::kNoMemory;
    default: return EntryFault::kDamaged;
  }
}

// UNZ_OK for data whose first block came (or that are empty or damaged:
// the copy tells); else the code that stops the walk, after its line.
int StartFailure(EntryStream::Status first) {
  if (first == EntryStream::Status::kUnsupported) {
    std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", UNZ_BADZIPFILE);
    return UNZ_BADZIPFILE;
  }
  if (first == EntryStream::Status::kNoMemory) {
    PrintAllocationFailure();
    return UNZ_INTERNALERROR;
  }
  return UNZ_OK;
}

// Writes the entry's decoded blocks into output, one write per block, from
// the block that first (with block and size) stands for on. Returns 0 at
// the end of the data; else the failure's code, after its line: UNZ_ERRNO
// when reading or writing fails, Z_DATA_ERROR for damaged data,
// UNZ_BADZIPFILE for data that ask for what is not decoded,
// UNZ_INTERNALERROR when memory runs out. With mayRedo, kRedo when a write
// ran short of what workers may hold, without a line.
int CopyEntryData(EntryBlocks& data, EntryStream::Status first, const unsigned char* block, size_t size,
                  FILE* output, bool mayRedo = false) {
  for (EntryStream::Status status = first;; status = data.Next(block, size)) {
    switch (status) {
      case EntryStream::Status::kData:
        // The error indicator is asked too: glibc's fwrite reports the item as
        // written when an unbuffered stream's device write fails with EOF.
        if (std::fwrite(block, size, 1, output) != 1 || std::ferror(output)) {
          if (mayRedo && LeftForLack(errno)) return kRedo;
          std::puts("error in writing extracted file");
          return UNZ_ERRNO;
        }
        break;
      case EntryStream::Status::kEnd:
        return UNZ_OK;
      case EntryStream::Status::kReadFailed:
        std::printf("error %d with zipfile in unzReadCurrentFile\n", UNZ_ERRNO);
        return UNZ_ERRNO;
      case EntryStream::Status::kDamaged:
        std::printf("error %d with zipfile in unzReadCurrentFile\n", Z_DATA_ERROR);
        return Z_DATA_ERROR;
      case EntryStream::Status::kUnsupported:
        std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", UNZ_BADZIPFILE);
        return UNZ_BADZIPFILE;
      case EntryStream::Status::kNoMemory:
        PrintAllocationFailure();
        return UNZ_INTERNALERROR;
    }
  }
}

// True when delivered bytes of that CRC-32 are the data central declares.
bool DeclaredData(uint64_t delivered, uint32_t crc, const entry_records::CentralRecord& central) {
  return delivered == central.uncompressedSize && crc == central.crc;
}

// What every step that acts on an entry works with.
struct EntryStep {
  ArchiveExtractor& extractor;
  ExtractionContext& context;
};

// The decoded blocks of a file entry that a decision accepted, the first
// asked for at once: the decoder gets its first input before any output
// exists, so that data asking for what is not decoded (a dictionary past the
// memory bound) leave nothing behind.
struct StartedBlocks {
  StartedBlocks(const EntryStep& step, const EntryDecision& decision)
      : data(*step.context.data, decision.location.dataStart, decision.central, step.context.pipeline.get(),
             step.context.entryIndex) {
    first = data.Start();
    if (first == EntryStream::Status::kData) first = data.Next(block, size);
  }
  EntryBlocks data;
  EntryStream::Status first = EntryStream::Status::kEnd;
  const unsigned char* block = nullptr;
  size_t size = 0;
};

// kStop: the line of the call that failed, or of the memory that ran out.
int StopWalk(const EntryDecision& decision) {
  if (decision.where == nullptr) {
    PrintAllocationFailure();
  } else {
    std::printf("error %d with zipfile in %s\n", decision.code, decision.where);
  }
  return decision.code;
}

// kRefuse: the fault reported to the check, or else the line that tells it.
int ReportRefusal(const EntryDecision& decision, EntryCheck* check) {
  if (check != nullptr) {
    check->Failed(decision.name, decision.fault);
    return decision.fault == EntryFault::kNoMemory ? UNZ_INTERNALERROR : kEntrySkipped;
  }
  switch (decision.fault) {
    case EntryFault::kUnsafeName:
      text::PrintNamed(stdout, "error unsafe entry name ", decision.name, ", skipped\n");
      break;
    case EntryFault::kOverlapping:
      text::PrintNamed(stdout, "error overlapping entry ", decision.name, ", skipped\n");
      break;
    case EntryFault::kConflicting:
      text::PrintNamed(stdout, "error conflicting entry ", decision.name, ", skipped\n");
      break;
    case EntryFault::kNoMemory:
      PrintAllocationFailure();
      break;
    default:  // the record, the method or encryption, as the archive library's open refuses them
      std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", decision.code);
      break;
  }
  return decision.code;
}

// kKeepExisting: the host is told the path it keeps, when it asked.
int KeepExisting(const EntryDecision& decision, const ExtractionContext& context) {
  if (context.options->keptExisting) context.options->keptExisting(decision.path);
  return kEntryDone;
}

// kPassOverAbsent: the host is told the path that had no file to replace, when it asked.
int PassOverAbsent(const EntryDecision& decision, const ExtractionContext& context) {
  if (context.options->absentPassedOver) context.options->absentPassedOver(decision.path);
  return kEntryDone;
}

// Tells the host, when it asked, that path was written.
void ReportWritten(const std::string& path, const ExtractionContext& context) {
  if (context.options != nullptr && context.options->wrote) context.options->wrote(path);
}

// True when the host asked for the archive's times and modes on disk.
bool RestoresMetadata(const ExtractionContext& context) {
  return context.options != nullptr && context.options->restoreTimesAndModes;
}

// The end of a file entry whose data all went into its output file (or its
// replacement's new file), delivered bytes of that CRC-32. The CRC-32
// decides, over exactly the declared size: data that end early fail as their
// comparison would have. Then a replacement is moved over the old file
// (through the workers' pipeline when there is one, which frees the old
// file's storage on a worker), the times and modes are set and the host is
// told. UNZ_OK, or UNZ_CRCERROR or kEntrySkipped after its line.
int CommitOutput(const EntryStep& step, const EntryDecision& decision, uint64_t delivered, uint32_t crc,
                 ReplacementFile* replacement) {
  ExtractionContext& context = step.context;
  if (Ending()) return kEntryInterrupted;
  if (!DeclaredData(delivered, crc, decision.central)) {
    std::printf("error %d with zipfile in unzCloseCurrentFile\n", UNZ_CRCERROR);
    return UNZ_CRCERROR;
  }
  if (replacement != nullptr && !(context.pipeline ? context.pipeline->Replace(*replacement) : replacement->Replace())) {
    if (Ending()) return kEntryInterrupted;
    text::PrintNamed(stdout, "error opening ", decision.path, "\n");
    return kEntrySkipped;
  }
  if (RestoresMetadata(context)) ApplyMetadata(decision.path, CurrentMetadata(context));
  ReportWritten(decision.path, context);
  return UNZ_OK;
}

// kKeepWritten: finishes the entry whose file a worker wrote ahead
// (EntryPipeline::Written) as the walk finishes one it writes itself: the
// same lines, the same result, the same file left. The pipeline is told once
// the walk is done with it.
int FinishWrittenEntry(const EntryStep& step, const EntryDecision& decision) {
  ExtractionContext& context = step.context;
  struct Done {
    EntryPipeline& pipeline;
    ~Done() { pipeline.DoneWithWritten(); }
  } done{*context.pipeline};
  const EntryPipeline::Written& written = *decision.written;
  if (Ending()) return kEntryInterrupted;
  if (written.replacement == nullptr && !context.destinationMayHoldFiles) {
    try {
      context.made.RecordFile(std::string_view(decision.path).substr(decision.belowDestination));
    } catch (const std::bad_alloc&) {
      context.destinationMayHoldFiles = true;  // as when the walk writes the file itself
    }
  }
  if (written.end == EntryStream::Status::kDamaged) {
    std::printf("error %d with zipfile in unzReadCurrentFile\n", Z_DATA_ERROR);
    return Z_DATA_ERROR;
  }
  return CommitOutput(step, decision, written.delivered, written.crc, written.replacement.get());
}

// Holds the workers' making of files and directories off while the walk
// makes its own at path; when path reaches what they made ahead under
// another name (through a link, a mount, a folded spelling), they are
// stopped first, their outputs removed, and the walk goes on alone.
std::unique_lock<std::shared_mutex> HoldWorkersOff(const std::string& path, ExtractionContext& context) {
  std::unique_lock<std::shared_mutex> making;
  if (!context.pipeline) return making;
  making = context.pipeline->HoldMaking();
  if (making.owns_lock() && context.pipeline->ReachesAhead(path)) {
    making.unlock();
    context.pipeline->StopWorkers();
  }
  return making;
}

// The file at path opened through the tool library ("wb"), recorded among
// the live files while the walk writes it (forgotten when it goes), so that
// a host ending on a signal removes it rather than leave it cut short.
class InPlaceFile {
 public:
  ~InPlaceFile() {
    if (!path_.empty()) temporary_files::Forget(temporary_files::Current(), slot_, path_);
  }
  FILE* Open(const std::string& path) {
    FILE* stream = nullptr;
    temporary_files::Slot* slot = nullptr;
    temporary_files::Record(
        temporary_files::Current(), path,
        [&] {
          stream = ZRfopen(path.c_str(), "wb");
          return stream != nullptr;
        },
        &slot);
    if (stream != nullptr) {
      path_ = path;
      slot_ = slot;
    }
    return stream;
  }

 private:
  std::string path_;
  temporary_files::Slot* slot_ = nullptr;
};

// The output of a file that the walk writes itself: a replacement's new
// file beside an existing one, else the file in place.
struct EntryOutput {
  std::optional<ReplacementFile> replacement;
  InPlaceFile inPlace;  // declared before the stream: forgotten once it is closed
  UniqueFile output;
  FILE* stream() const { return replacement ? replacement->stream() : output.get(); }
  // Buffered bytes reach the file only now: a failure here is a failed write too.
  bool Close() { return replacement ? replacement->Close() : std::fclose(output.release()) == 0; }
};

// Opens the output of the decision's file into file while the workers'
// making is held off: a replacement's new file beside an existing one (or a
// link there), else the file in place, its missing directories made.
// inPlaceBefore as WriteEntryFile. The errno that the open left.
int OpenOutput(const EntryStep& step, const EntryDecision& decision, bool& inPlaceBefore, EntryOutput& file) {
  ExtractionContext& context = step.context;
  const std::string& outputPath = decision.path;
  std::unique_lock<std::shared_mutex> making = HoldWorkersOff(outputPath, context);
  // A file that is there already is replaced only by the whole entry. A
  // destination that was empty holds only the call's own files: only a name
  // that may lead to one of them is looked for.
  const bool recordsFiles = !context.destinationMayHoldFiles;
  const std::string_view nameBelowDest = std::string_view(outputPath).substr(decision.belowDestination);
  bool lookFor = !recordsFiles;
  try {
    lookFor = lookFor || context.made.MayLeadToFile(nameBelowDest);
  } catch (const std::bad_alloc&) {
    lookFor = true;  // not known: looked for, as in a destination that held files
  }
  std::string existing;
  if (lookFor && !inPlaceBefore) existing = platform::ExistingOutput(outputPath);
  int openError = 0;
  if (!existing.empty()) {
    file.replacement.emplace(existing);
    openError = errno;
    if (file.replacement->stream() == nullptr) file.replacement.reset();
  } else {
    file.output.reset(file.inPlace.Open(outputPath));
    if (!file.output && !Ending()) {
      // The first open fails when directories are missing, the destination's
      // own included; every output path with a parent gets them made once.
      try {
        const std::string parent = entry_names::ParentPath(outputPath, platform::kWindowsPathRules);
        if (!parent.empty()) {
          step.extractor.MakeDirPath(parent.c_str(), &context);
          file.output.reset(file.inPlace.Open(outputPath));
        }
      } catch (const std::bad_alloc&) {
        PrintAllocationFailure();  // then reported as a file that cannot be opened
      }
    }
    openError = errno;
    if (file.output && recordsFiles) {
      try {
        context.made.RecordFile(nameBelowDest);
      } catch (const std::bad_alloc&) {
        // Unrecorded, a later entry of this name would be written in place:
        // from now on every file is looked for.
        context.destinationMayHoldFiles = true;
      }
    }
    if (file.output) inPlaceBefore = true;
  }
  return openError;
}

// Writes the entry's file itself (OpenOutput). inPlaceBefore is set once
// the file was made in place, and read on a second try, which then writes
// it in place again. kRedo when the write ran short of what running workers
// may hold (the workers are stopped then, and the caller tries once more);
// else as ExtractCurrent.
int WriteEntryFile(const EntryStep& step, const EntryDecision& decision, bool& inPlaceBefore) {
  ExtractionContext& context = step.context;
  if (Ending()) return kEntryInterrupted;
  StartedBlocks blocks(step, decision);
  if (const int failed = StartFailure(blocks.first); failed != UNZ_OK) return failed;
  // A failure for want of room, inodes or descriptors may be the workers'
  // doing while they run: it is then tried again without them.
  const auto redoWithoutWorkers = [&context] { return context.pipeline && context.pipeline->StopWorkers(); };

  std::unique_ptr<char[]> streamBuffer;  // declared first: released after the streams are closed
  EntryOutput file;
  const int openError = OpenOutput(step, decision, inPlaceBefore, file);
  FILE* const stream = file.stream();
  if (stream == nullptr) {
    if (Ending()) return kEntryInterrupted;
    if ((LeftForLack(openError) || openError == ENOENT) && redoWithoutWorkers()) return kRedo;
    text::PrintNamed(stdout, "error opening ", decision.path, "\n");
    return kEntrySkipped;
  }
  streamBuffer = SizeOutputBuffer(stream, decision.central.uncompressedSize);
  const bool mayRedo = context.pipeline && context.pipeline->Running();
  int result = CopyEntryData(blocks.data, blocks.first, blocks.block, blocks.size, stream, mayRedo);
  const bool closed = file.Close();
  const int closeError = errno;
  if (result == kRedo || (!closed && result == UNZ_OK && mayRedo && LeftForLack(closeError))) {
    if (redoWithoutWorkers()) return kRedo;
    std::puts("error in writing extracted file");
    return UNZ_ERRNO;
  }
  if (!closed && result == UNZ_OK) {
    std::puts("error in writing extracted file");
    result = UNZ_ERRNO;
  }
  if (result != UNZ_OK) return result;
  return CommitOutput(step, decision, blocks.data.delivered(), blocks.data.crc(),
                      file.replacement ? &*file.replacement : nullptr);
}

// kWriteFile: the walk writes the file itself, once more alone when the
// workers' files left it short.
int WriteFile(const EntryStep& step, const EntryDecision& decision) {
  bool inPlaceBefore = false;
  for (;;) {
    const int written = WriteEntryFile(step, decision, inPlaceBefore);
    if (written != kRedo) return written;
  }
}

// kMakeDirectory: the directory made, its times and modes kept for the end
// of the walk when the host asked for them, the host told.
int MakeDirectoryEntry(const EntryStep& step, const EntryDecision& decision) {
  ExtractionContext& context = step.context;
  const int made = step.extractor.MakeEntryDirectory(decision.path, &context);
  if (made == kEntryDone && RestoresMetadata(context)) {
    context.pendingDirectories.Add(decision.path, CurrentMetadata(context));
  }
  if (made == kEntryDone) ReportWritten(decision.path, context);
  return made;
}

// kCheckData: the bytes are sunk, and a failure is reported to the check in
// place of its line: kEntrySkipped (the walk goes on past a failing entry,
// so that every one is reported), UNZ_INTERNALERROR when memory runs out.
int CheckEntryData(const EntryStep& step, const EntryDecision& decision) {
  StartedBlocks blocks(step, decision);
  EntryStream::Status status = blocks.first;
  while (status == EntryStream::Status::kData) status = blocks.data.Next(blocks.block, blocks.size);
  EntryCheck& check = *step.context.check;
  if (status != EntryStream::Status::kEnd) {
    check.Failed(decision.name, FaultOf(status));
    return status == EntryStream::Status::kNoMemory ? UNZ_INTERNALERROR : kEntrySkipped;
  }
  if (!DeclaredData(blocks.data.delivered(), blocks.data.crc(), decision.central)) {
    check.Failed(decision.name, EntryFault::kCrcMismatch);
    return kEntrySkipped;
  }
  return UNZ_OK;
}

// kStreamData: the blocks go out as they are decoded: a CRC-32 mismatch is
// found, and stops the walk, only after the entry's bytes were sent.
int StreamEntryData(const EntryStep& step, const EntryDecision& decision) {
  StartedBlocks blocks(step, decision);
  if (const int failed = StartFailure(blocks.first); failed != UNZ_OK) return failed;
  int result = CopyEntryData(blocks.data, blocks.first, blocks.block, blocks.size, step.context.options->dataOut);
  if (result == UNZ_OK && !DeclaredData(blocks.data.delivered(), blocks.data.crc(), decision.central)) {
    result = UNZ_CRCERROR;
    std::printf("error %d with zipfile in unzCloseCurrentFile\n", result);
  }
  return result;
}

// Carries out the decision, by the one step of its action.
int Act(const EntryStep& step, const EntryDecision& decision) {
  using Action = EntryDecision::Action;
  switch (decision.action) {
    case Action::kNothing: return kEntryDone;
    case Action::kStop: return StopWalk(decision);
    case Action::kRefuse: return ReportRefusal(decision, step.context.check);
    case Action::kKeepExisting: return KeepExisting(decision, step.context);
    case Action::kPassOverAbsent: return PassOverAbsent(decision, step.context);
    case Action::kMakeDirectory: return MakeDirectoryEntry(step, decision);
    case Action::kWriteFile: return WriteFile(step, decision);
    case Action::kKeepWritten: return FinishWrittenEntry(step, decision);
    case Action::kCheckData: return CheckEntryData(step, decision);
    case Action::kStreamData: return StreamEntryData(step, decision);
  }
  return kEntryDone;
}

}  // namespace

int ArchiveExtractor::MakeEntryDirectory(const std::string& path, ExtractionContext* context) {
  if (context != nullptr && context->made.HasDirectory(path)) return kEntryDone;
  std::unique_lock<std::shared_mutex> making;
  if (context != nullptr) making = HoldWorkersOff(path, *context);
  MakeDir(path.c_str());
  bool there = ZRIsFileOrDirExists(path.c_str()) != 0;
  if (!there) {
    // Its parent is missing, the destination's own included: make the whole
    // path, as a file's parent path is made, and look once more.
    std::string_view whole(path);
    if (!whole.empty() && (whole.back() == '/' || whole.back() == '\\')) whole.remove_suffix(1);
    MakeDirPath(std::string(whole).c_str(), context);
    there = ZRIsFileOrDirExists(path.c_str()) != 0;
  }
  if (!there) {
    text::PrintNamed(stdout, "error creating directory ", path, "\n");
    return kEntrySkipped;
  }
  if (context != nullptr) context->made.RecordDirectory(path);
  return kEntryDone;
}

int ArchiveExtractor::ExtractCurrent(unzFile archive, const char* destDir, const int* extractWithoutPath,
                                     ExtractionContext& context) {
  const EntryPlace place{destDir, extractWithoutPath != nullptr && *extractWithoutPath != 0};
  const EntryDecision decision = JudgeEntry(archive, place, context);
  const EntryStep step{*this, context};
  if (!decision.byName) return Act(step, decision);
  try {
    return Act(step, decision);
  } catch (const std::bad_alloc&) {
    PrintAllocationFailure();
    return UNZ_INTERNALERROR;
  }
}

int ArchiveExtractor::MakeDirPath(const char* path, ExtractionContext* context) {
  if (path == nullptr || *path == '\0') return 0;
  try {
    const std::vector<std::string> prefixes = entry_names::DirPathPrefixes(path, platform::kWindowsPathRules);
    if (context == nullptr) {
      for (const std::string& prefix : prefixes) MakeDir(prefix.c_str());
      return 1;
    }
    // Prefixes are made shortest first, so the longest one that the call
    // already made or found stands on made ones: only those after it are left.
    size_t first = prefixes.size();
    while (first > 0 && !context->made.HasDirectory(prefixes[first - 1])) --first;
    for (size_t i = first; i < prefixes.size(); ++i) {
      // MakeDir, keeping the tool library's report: 0 when a directory is there afterwards.
      if (ZRMkdir(prefixes[i].c_str()) == 0) context->made.RecordDirectory(prefixes[i]);
    }
  } catch (const std::bad_alloc&) {
    PrintAllocationFailure();
    return UNZ_INTERNALERROR;
  }
  return 1;
}

int ArchiveExtractor::MakeDir(const char* path) {
  ZRMkdir(path);  // not examined: a later open of a file below it tells
  return 0;
}

}  // namespace zrvarn
