// entry_extraction.cpp -- writing the entry on which an open archive stands below the destination.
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

#include "archive_extractor.h"
#include "decoding/entry_decoder.h"
#include "entry_check.h"
#include "entry_outcome.h"
#include "extraction_context.h"
#include "handles.h"
#include "src/extract/archive/archive_reader.h"
#include "src/extract/archive/current_entry.h"
#include "src/extract/archive/directory_cursor.h"
#include "src/extract/archive/entry_data.h"
#include "src/extract/archive/entry_records.h"
#include "src/extract/archive/entry_spans.h"
#include "src/extract/names/entry_names.h"
#include "src/extract/output/output_buffer.h"
#include "src/extract/output/replacement_file.h"
#include "src/extract/pipeline/entry_pipeline.h"
#include "src/platform/output_tree.h"
#include "src/platform/platform.h"
#include "src/platform/temporary_files.h"
#include "src/text/printable.h"
#include "tool_library.h"

namespace zrvarn {
namespace {

using zip_records::kFlagEncrypted;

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

// Reads the central record of the entry on which archive stands, through
// the call's own reader, for the sizes, CRC-32 and offset as APPNOTE gives
// them (entry_records.h); its name and extra field must have the lengths
// that minizip read. False when it cannot be read or does not agree.
bool ReadCentralRecord(unzFile archive, const unz_file_info64& info, ExtractionContext& context,
                       entry_records::CentralRecord& central) {
  const size_t size = entry_records::kCentralFixedSize + static_cast<size_t>(info.size_filename) +
                      static_cast<size_t>(info.size_file_extra);
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
  context.recordOutOfMemory = !bytes;
  if (!bytes || !context.directory->ReadAt(context.bytesBefore + unzGetOffset64(archive), bytes.get(), size)) {
    return false;
  }
  const std::optional<entry_records::CentralRecord> parsed = entry_records::ParseCentralRecord(bytes.get(), size);
  if (!parsed || parsed->nameSize != info.size_filename || parsed->extraSize != info.size_file_extra) return false;
  central = *parsed;
  return true;
}

// Finds the data of the entry on which archive stands. Only the methods
// that decoding::IsDecodedMethod names are decoded, and nothing is
// decrypted: anything else is refused as a bad archive before its data are
// looked at, so that no undecoded or undecrypted bytes reach the disk. Then
// the central record is read and the local header checked, as minizip
// checks it. UNZ_OK or UNZ_BADZIPFILE; UNZ_INTERNALERROR when memory ran
// out for the record or a reader's window (no fault of the archive's).
int PrepareEntryData(unzFile archive, const unz_file_info64& info, ExtractionContext& context,
                     entry_records::CentralRecord& central, EntryLocation& location) {
  if (!decoding::IsDecodedMethod(static_cast<uint16_t>(info.compression_method))) return UNZ_BADZIPFILE;
  if (info.flag & kFlagEncrypted) return UNZ_BADZIPFILE;
  if (!ReadCentralRecord(archive, info, context, central)) {
    return context.directory->outOfMemory() || context.recordOutOfMemory ? UNZ_INTERNALERROR : UNZ_BADZIPFILE;
  }
  if (!LocateEntryData(*context.data, context.bytesBefore, central, location)) {
    return context.data->outOfMemory() ? UNZ_INTERNALERROR : UNZ_BADZIPFILE;
  }
  return UNZ_OK;
}

// PrepareEntryData for the entry the walk extracts. Memory that ran out
// while workers held theirs is had once they are stopped (their memory
// given back), as one thread would have had it: then the entry is prepared
// once more, and the rest of the call runs on this thread.
int PrepareEntryDataAlone(unzFile archive, const unz_file_info64& info, ExtractionContext& context,
                          entry_records::CentralRecord& central, EntryLocation& location) {
  int result = PrepareEntryData(archive, info, context, central, location);
  if (result == UNZ_INTERNALERROR && context.pipeline && context.pipeline->StopWorkers()) {
    result = PrepareEntryData(archive, info, context, central, location);
  }
  return result;
}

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

// The fault of an entry that PrepareEntryData refused.
EntryFault PreparationFault(const unz_file_info64& info) {
  if (!decoding::IsDecodedMethod(static_cast<uint16_t>(info.compression_method))) {
    return EntryFault::kUnsupportedMethod;
  }
  return (info.flag & kFlagEncrypted) ? EntryFault::kEncrypted : EntryFault::kBadRecord;
}

// Writes the entry's decoded blocks into output, one write per block, from
// the block that first (with block and size) stands for on. Returns 0 at
// the end of the data; else the failure's code, after its line: UNZ_ERRNO
// when reading or writing fails, Z_DATA_ERROR for damaged data,
// UNZ_BADZIPFILE for data that ask for what is not decoded,
// UNZ_INTERNALERROR when memory runs out. Without an output (a check) the
// blocks are only decoded, and a failure is reported to check under name in
// place of its line: kEntrySkipped, UNZ_INTERNALERROR when memory runs out.
int CopyEntryData(EntryBlocks& data, EntryStream::Status first, const unsigned char* block, size_t size,
                  FILE* output, EntryCheck* check = nullptr, const std::string& name = std::string(),
                  bool mayRedo = false) {
  for (EntryStream::Status status = first;; status = data.Next(block, size)) {
    if (check != nullptr && status != EntryStream::Status::kData && status != EntryStream::Status::kEnd) {
      check->Failed(name, FaultOf(status));
      return status == EntryStream::Status::kNoMemory ? UNZ_INTERNALERROR : kEntrySkipped;
    }
    switch (status) {
      case EntryStream::Status::kData:
        // The error indicator is asked too: glibc's fwrite reports the item as
        // written when an unbuffered stream's device write fails with EOF.
        if (output == nullptr) break;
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

// The span of the entry whose data were just found: its local header
// (whose name has the central name's length, as checked), local extra field
// and compressed data.
entry_spans::Record CurrentRecord(const EntryLocation& location, const entry_records::CentralRecord& central,
                                  std::string_view storedName) {
  entry_spans::Record record;
  record.span = entry_spans::LocalSpan(location.dataStart, central.nameSize, location.localExtraSize,
                                       central.compressedSize);
  record.fields = entry_spans::RecordFields{std::string(storedName), central.method, central.crc,
                                           central.compressedSize, central.uncompressedSize};
  return record;
}

// Collects the record of every file entry before the current one (the
// walk's entryIndex), reading the central directory from its start through
// the call's own reader; only the entries whose data the walk would decode,
// whose local header agrees, count. The archive's handle is not moved.
// UNZ_OK; UNZ_INTERNALERROR when memory ran out or an earlier record could
// not be read (earlier is then incomplete).
int CollectEarlierRecords(unzFile /*archive*/, ExtractionContext& context, std::vector<entry_spans::Record>& earlier) {
  central_directory::Cursor cursor(*context.directory, context.layout);
  try {
    while (cursor.Next() == central_directory::Cursor::Step::kRecord) {
      if (cursor.index() == context.entryIndex) return UNZ_OK;
      const entry_records::CentralRecord& central = cursor.record();
      if (!decoding::IsDecodedMethod(central.method) || (central.flags & kFlagEncrypted) != 0) continue;
      const std::string name = cursor.DecodedName();
      EntryLocation location;
      if (entry_names::NameWithoutPathOffset(name, platform::kWindowsPathRules) != name.size() &&
          LocateEntryData(*context.data, context.bytesBefore, central, location)) {
        earlier.push_back(CurrentRecord(location, central, name));
      }
    }
  } catch (const std::bad_alloc&) {
    // Incomplete.
  }
  return UNZ_INTERNALERROR;
}

// Judges the span of the entry whose data were just found; storedName is
// its name as ReadCurrentEntry gives it, as for the earlier records. A span inside an earlier one is judged
// against every earlier record, collected once per call. Failing that, it
// is refused; negative codes are those of CollectEarlierRecords.
int JudgeCurrentSpan(unzFile archive, const entry_spans::Record& record, ExtractionContext& context,
                     entry_spans::Verdict& verdict) {
  entry_spans::Ledger& ledger = context.spans;
  verdict = ledger.Admit(record.span, record.fields);
  if (verdict != entry_spans::Verdict::kNeedsHistory) return UNZ_OK;
  verdict = entry_spans::Verdict::kOverlapsEntry;
  std::vector<entry_spans::Record> earlier;
  const int code = CollectEarlierRecords(archive, context, earlier);
  if (code == UNZ_OK) {
    ledger.SetHistory(earlier);
    verdict = ledger.Admit(record.span, record.fields);
  }
  return code == UNZ_INTERNALERROR ? UNZ_OK : code;
}

// An entry that the host's selection leaves out: nothing is written or
// printed, but a file entry's span goes before the overlap ledger as if it
// were extracted, so that the entries selected are judged against every
// entry before them. kEntryDone, or the code that ends the walk.
int PassOver(unzFile archive, const unz_file_info64& info, const std::string& name, ExtractionContext& context) {
  if (entry_names::IsUnsafe(name, platform::kWindowsPathRules) ||
      entry_names::NameWithoutPathOffset(name, platform::kWindowsPathRules) == name.size()) {
    return kEntryDone;
  }
  entry_records::CentralRecord central;
  EntryLocation location;
  if (PrepareEntryData(archive, info, context, central, location) != UNZ_OK) return kEntryDone;
  entry_spans::Verdict verdict = entry_spans::Verdict::kAccepted;
  const int judged = JudgeCurrentSpan(archive, CurrentRecord(location, central, name), context, verdict);
  if (judged != UNZ_OK) {
    std::printf("error %d with zipfile in unzGoToFilePos64\n", judged);
    return judged;
  }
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

// The time and mode that the current entry's central record gives
// (entry_metadata.h), its extra field read through the call's reader; a
// field that cannot be read gives the DOS time alone.
EntryMetadata CurrentMetadata(unzFile archive, const unz_file_info64& info, ExtractionContext& context) {
  const size_t extraSize = static_cast<size_t>(info.size_file_extra);
  std::unique_ptr<unsigned char[]> extra(new (std::nothrow) unsigned char[extraSize + 1]);
  const uint64_t at = context.bytesBefore + unzGetOffset64(archive) + entry_records::kCentralFixedSize + info.size_filename;
  const bool read = extra && context.directory->ReadAt(at, extra.get(), extraSize);
  return MetadataOf(static_cast<uint16_t>(info.version), static_cast<uint32_t>(info.external_fa),
                    static_cast<uint32_t>(info.dosDate), read ? extra.get() : nullptr, read ? extraSize : 0);
}

// With the keep-existing option: true when something is at outputPath, so
// that the entry is passed over. Only a name that may lead to one of the
// call's own files is looked for in a destination that was empty.
bool KeepsExisting(const std::string& outputPath, const char* destDir, ExtractionContext& context) {
  if (context.options == nullptr || !context.options->keepExisting) return false;
  bool lookFor = context.destinationMayHoldFiles;
  try {
    lookFor = lookFor || context.made.MayLeadToFile(std::string_view(outputPath).substr(std::strlen(destDir)));
  } catch (const std::bad_alloc&) {
    lookFor = true;
  }
  if (!lookFor || !platform::PathIsTaken(outputPath)) return false;
  if (context.options->keptExisting) context.options->keptExisting(outputPath);
  return true;
}

// The end of a file entry whose data all went into its output file (or its
// replacement's new file), delivered bytes of that CRC-32. The CRC-32
// decides, over exactly the declared size: data that end early fail as their
// comparison would have. Then a replacement is moved over the old file
// (through the workers' pipeline when there is one, which frees the old
// file's storage on a worker), the times and modes are set and the host is
// told. UNZ_OK, or UNZ_CRCERROR or kEntrySkipped after its line.
int CommitOutput(uint64_t delivered, uint32_t crc, ReplacementFile* replacement, unzFile archive,
                 const unz_file_info64& info, const entry_records::CentralRecord& central,
                 const std::string& outputPath, ExtractionContext& context) {
  if (Ending()) return kEntryInterrupted;
  if (delivered != central.uncompressedSize || crc != central.crc) {
    std::printf("error %d with zipfile in unzCloseCurrentFile\n", UNZ_CRCERROR);
    return UNZ_CRCERROR;
  }
  if (replacement != nullptr && !(context.pipeline ? context.pipeline->Replace(*replacement) : replacement->Replace())) {
    if (Ending()) return kEntryInterrupted;
    text::PrintNamed(stdout, "error opening ", outputPath, "\n");
    return kEntrySkipped;
  }
  if (RestoresMetadata(context)) ApplyMetadata(outputPath, CurrentMetadata(archive, info, context));
  ReportWritten(outputPath, context);
  return UNZ_OK;
}

// Finishes the entry whose file a worker wrote ahead (EntryPipeline::Written)
// as the walk finishes one it writes itself: the same lines, the same
// result, the same file left. The pipeline is told once the walk is done with it.
int FinishWrittenEntry(EntryPipeline::Written& written, unzFile archive, const unz_file_info64& info,
                       const entry_records::CentralRecord& central, const std::string& outputPath, const char* destDir,
                       ExtractionContext& context) {
  struct Taken {
    EntryPipeline& pipeline;
    ~Taken() { pipeline.TakenWritten(); }
  } taken{*context.pipeline};
  if (Ending()) return kEntryInterrupted;
  if (written.replacement == nullptr && !context.destinationMayHoldFiles) {
    try {
      context.made.RecordFile(std::string_view(outputPath).substr(std::strlen(destDir)));
    } catch (const std::bad_alloc&) {
      context.destinationMayHoldFiles = true;  // as when the walk writes the file itself
    }
  }
  if (written.end == EntryStream::Status::kDamaged) {
    std::printf("error %d with zipfile in unzReadCurrentFile\n", Z_DATA_ERROR);
    return Z_DATA_ERROR;
  }
  return CommitOutput(written.delivered, written.crc, written.replacement.get(), archive, info, central, outputPath,
                      context);
}

// A file entry that the walk writes itself, as ExtractCurrent found it.
struct FileEntry {
  unzFile archive;
  const unz_file_info64& info;
  const entry_records::CentralRecord& central;
  uint64_t dataStart;
  const std::string& outputPath;
};

// True, after its line, when path (an output's parent directory, or a
// directory entry's directory) leads outside the destination through a link
// that the destination held: the entry is refused as an unsafe name is.
// Only a destination that held something when the call began can hold a
// link; one the call made itself holds none.
bool RefusedThroughLink(const std::string& name, const std::string& path, const ExtractionContext& context) {
  if (!context.destinationMayHoldFiles || !context.tree || path.size() <= context.tree->prefix().size() ||
      !context.tree->LeadsOutside(path)) {
    return false;
  }
  if (context.check != nullptr) context.check->Failed(name, EntryFault::kUnsafeName);
  else text::PrintNamed(stdout, "error unsafe entry name ", name, ", skipped\n");
  return true;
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

// Writes the entry's file itself: a replacement's new file beside an
// existing one (or a link there), else the file in place, its missing
// directories made. inPlaceBefore is set once the file was made in place,
// and read on a second try, which then writes it in place again. kRedo when
// the write ran short of what running workers may hold (the workers are
// stopped then, and the caller tries once more); else as ExtractCurrent.
int WriteEntryFile(ArchiveExtractor& extractor, const FileEntry& entry, const char* destDir,
                   ExtractionContext& context, bool& inPlaceBefore) {
  if (Ending()) return kEntryInterrupted;
  const std::string& outputPath = entry.outputPath;
  // The decoder gets its first input before any output exists, so that data
  // asking for what is not decoded (a dictionary past the memory bound)
  // leave nothing behind.
  EntryBlocks data(*context.data, entry.dataStart, entry.central, context.pipeline.get(), context.entryIndex);
  const unsigned char* block = nullptr;
  size_t blockSize = 0;
  EntryStream::Status first = data.Start();
  if (first == EntryStream::Status::kData) first = data.Next(block, blockSize);
  if (const int failed = StartFailure(first); failed != UNZ_OK) return failed;
  // A failure for want of room, inodes or descriptors may be the workers'
  // doing while they run: it is then tried again without them.
  const auto redoWithoutWorkers = [&context] { return context.pipeline && context.pipeline->StopWorkers(); };

  int result = UNZ_OK;
  std::unique_ptr<char[]> streamBuffer;  // declared first: released after the streams are closed
  std::optional<ReplacementFile> replacement;
  InPlaceFile inPlace;  // declared before the stream: forgotten once it is closed
  UniqueFile output;
  std::unique_lock<std::shared_mutex> making = HoldWorkersOff(outputPath, context);
  // A file that is there already is replaced only by the whole entry. A
  // destination that was empty holds only the call's own files: only a name
  // that may lead to one of them is looked for.
  const bool recordsFiles = !context.destinationMayHoldFiles;
  const std::string_view nameBelowDest = std::string_view(outputPath).substr(std::strlen(destDir));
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
    replacement.emplace(existing);
    openError = errno;
    if (replacement->stream() == nullptr) replacement.reset();
  } else {
    output.reset(inPlace.Open(outputPath));
    if (!output && !Ending()) {
      // The first open fails when directories are missing, the destination's
      // own included; every output path with a parent gets them made once.
      try {
        const std::string parent = entry_names::ParentPath(outputPath, platform::kWindowsPathRules);
        if (!parent.empty()) {
          extractor.MakeDirPath(parent.c_str(), &context);
          output.reset(inPlace.Open(outputPath));
        }
      } catch (const std::bad_alloc&) {
        PrintAllocationFailure();  // then reported as a file that cannot be opened
      }
    }
    openError = errno;
    if (output && recordsFiles) {
      try {
        context.made.RecordFile(nameBelowDest);
      } catch (const std::bad_alloc&) {
        // Unrecorded, a later entry of this name would be written in place:
        // from now on every file is looked for.
        context.destinationMayHoldFiles = true;
      }
    }
    if (output) inPlaceBefore = true;
  }
  if (making.owns_lock()) making.unlock();
  FILE* const stream = replacement ? replacement->stream() : output.get();
  if (stream == nullptr) {
    if (Ending()) return kEntryInterrupted;
    if ((LeftForLack(openError) || openError == ENOENT) && redoWithoutWorkers()) return kRedo;
    text::PrintNamed(stdout, "error opening ", outputPath, "\n");
    return kEntrySkipped;
  }
  streamBuffer = SizeOutputBuffer(stream, entry.central.uncompressedSize);
  const bool mayRedo = context.pipeline && context.pipeline->Running();
  result = CopyEntryData(data, first, block, blockSize, stream, nullptr, std::string(), mayRedo);
  // Buffered bytes reach the file only now: a failure here is a failed write too.
  const bool closed = replacement ? replacement->Close() : std::fclose(output.release()) == 0;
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
  return CommitOutput(data.delivered(), data.crc(), replacement ? &*replacement : nullptr, entry.archive, entry.info,
                      entry.central, outputPath, context);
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
  unz_file_info64 info{};
  std::string name;
  std::string outputPath;
  try {
    const int infoCode = ReadCurrentEntry(archive, info, name);
    if (infoCode != UNZ_OK) {
      std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", infoCode);
      return infoCode;
    }
    if (context.options != nullptr && context.options->selects && !context.options->selects(name)) {
      return PassOver(archive, info, name, context);
    }
    if (entry_names::IsUnsafe(name, platform::kWindowsPathRules)) {
      if (context.check != nullptr) context.check->Failed(name, EntryFault::kUnsafeName);
      else text::PrintNamed(stdout, "error unsafe entry name ", name, ", skipped\n");
      return kEntrySkipped;
    }
    const size_t nameWithoutPath = entry_names::NameWithoutPathOffset(name, platform::kWindowsPathRules);
    const bool toStream = context.options != nullptr && context.options->dataOut != nullptr;
    if (context.check != nullptr || toStream) {
      // A check writes nothing, and a stream takes only data: a directory
      // entry is whole, a file entry's data are checked (and sent).
      if (nameWithoutPath == name.size()) return kEntryDone;
    } else {
      if (destDir == nullptr) {  // no prefix to build an output path from, as if it could not be allocated
        PrintAllocationFailure();
        return UNZ_INTERNALERROR;
      }
      const bool withoutPath = extractWithoutPath != nullptr && *extractWithoutPath != 0;
      if (nameWithoutPath == name.size()) {
        // A directory entry (or an empty name); without paths there is nothing to make.
        if (withoutPath) return kEntryDone;
        const std::string directory = std::string(destDir) + name;
        std::string_view bare(directory);
        while (!bare.empty() && (bare.back() == '/' || bare.back() == '\\')) bare.remove_suffix(1);
        if (RefusedThroughLink(name, std::string(bare), context)) return kEntrySkipped;
        const int made = MakeEntryDirectory(directory, &context);
        if (made == kEntryDone && RestoresMetadata(context)) {
          context.pendingDirectories.Add(directory, CurrentMetadata(archive, info, context));
        }
        if (made == kEntryDone) ReportWritten(directory, context);
        return made;
      }
      outputPath = std::string(destDir) + (withoutPath ? name.substr(nameWithoutPath) : name);
    }
  } catch (const std::bad_alloc&) {
    PrintAllocationFailure();
    return UNZ_INTERNALERROR;
  }

  entry_records::CentralRecord central;
  EntryLocation location;
  int result = PrepareEntryDataAlone(archive, info, context, central, location);
  if (result == UNZ_INTERNALERROR) {
    if (context.check != nullptr) context.check->Failed(name, EntryFault::kNoMemory);
    else PrintAllocationFailure();
    return UNZ_INTERNALERROR;
  }
  if (result == UNZ_OK) {
    entry_spans::Verdict verdict = entry_spans::Verdict::kAccepted;
    const int judged = JudgeCurrentSpan(archive, CurrentRecord(location, central, name), context, verdict);
    if (judged != UNZ_OK) {
      std::printf("error %d with zipfile in unzGoToFilePos64\n", judged);
      return judged;
    }
    if (verdict != entry_spans::Verdict::kAccepted) {
      if (verdict == entry_spans::Verdict::kRepeat) return kEntryDone;  // the same file, listed twice
      if (context.check != nullptr) context.check->Failed(name, EntryFault::kOverlapping);
      else text::PrintNamed(stdout, "error overlapping entry ", name, ", skipped\n");
      return kEntrySkipped;
    }
  }
  if (result != UNZ_OK && context.check != nullptr) {
    context.check->Failed(name, PreparationFault(info));
    return kEntrySkipped;
  }
  if (result != UNZ_OK) {
    std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", result);
    return result;
  }

  if (context.check == nullptr && !outputPath.empty() && KeepsExisting(outputPath, destDir, context)) return kEntryDone;
  if (context.check == nullptr && !outputPath.empty() && context.pipeline) {
    EntryPipeline::Written* const written =
        context.pipeline->TakeWritten(context.entryIndex, central, location.dataStart, outputPath);
    if (written != nullptr) return FinishWrittenEntry(*written, archive, info, central, outputPath, destDir, context);
  }

  if (context.check == nullptr && !outputPath.empty()) {
    if (RefusedThroughLink(name, entry_names::ParentPath(outputPath, platform::kWindowsPathRules), context)) {
      return kEntrySkipped;
    }
    const FileEntry entry{archive, info, central, location.dataStart, outputPath};
    bool inPlaceBefore = false;
    for (;;) {
      const int written = WriteEntryFile(*this, entry, destDir, context, inPlaceBefore);
      if (written != kRedo) return written;
    }
  }

  // A check, or a stream to the host.
  EntryBlocks data(*context.data, location.dataStart, central, context.pipeline.get(), context.entryIndex);
  const unsigned char* block = nullptr;
  size_t blockSize = 0;
  EntryStream::Status first = data.Start();
  if (first == EntryStream::Status::kData) first = data.Next(block, blockSize);
  if (context.check != nullptr) {
    // The bytes are sunk; the walk goes on past a failing entry, so that every one is reported.
    result = CopyEntryData(data, first, block, blockSize, nullptr, context.check, name);
    if (result == UNZ_OK && (data.delivered() != central.uncompressedSize || data.crc() != central.crc)) {
      context.check->Failed(name, EntryFault::kCrcMismatch);
      result = kEntrySkipped;
    }
    return result;
  }
  if (const int failed = StartFailure(first); failed != UNZ_OK) return failed;
  // The blocks go out as they are decoded: a CRC-32 mismatch is found, and
  // stops the walk, only after the entry's bytes were sent.
  result = CopyEntryData(data, first, block, blockSize, context.options->dataOut);
  if (result == UNZ_OK && (data.delivered() != central.uncompressedSize || data.crc() != central.crc)) {
    result = UNZ_CRCERROR;
    std::printf("error %d with zipfile in unzCloseCurrentFile\n", result);
  }
  return result;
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
