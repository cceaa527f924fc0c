// entry_judgement.cpp -- judging the entry on which an open archive stands: what the walk does with it.
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/entry_decoder.h"
#include "entry_judgement.h"
#include "extraction_context.h"
#include "src/common/archive_reader.h"
#include "src/extract/archive/current_entry.h"
#include "src/extract/archive/directory_cursor.h"
#include "src/extract/archive/entry_data.h"
#include "src/extract/archive/entry_records.h"
#include "src/extract/archive/entry_spans.h"
#include "src/extract/names/entry_names.h"
#include "src/platform/output_tree.h"
#include "src/platform/platform.h"

namespace zrvarn {
namespace {

using zip_records::kFlagEncrypted;

// The host's decryption of encrypted entries (extraction_options.h), or null.
const EntryDecryption* Decryption(const ExtractionContext& context) {
  return context.options != nullptr ? context.options->decryption : nullptr;
}

// The reader of an entry's local header: with workers, who decode most
// entries, a large entry's header alone is read.
ArchiveReader& HeaderReader(const entry_records::CentralRecord& record, ExtractionContext& context) {
  return context.pipeline ? context.pipeline->HeadersOfWalk(record, *context.data) : *context.data;
}

// Finds the data of the entry whose central record is record, its local
// header read through headers. Only the methods that
// decoding::IsDecodedMethod names are decoded (beneath WinZip AES, the one
// its field names), and an encrypted entry only with the host's decryption
// (null when there is none): anything else is refused as a bad archive
// before its data are looked at, so that no undecoded or undecrypted bytes
// reach the disk. Then the local header is checked, as minizip checks it,
// and central is record. UNZ_OK or UNZ_BADZIPFILE; UNZ_INTERNALERROR when
// memory ran out for the data reader's window (no fault of the archive's).
int PrepareEntryData(const entry_records::CentralRecord& record, ArchiveReader& headers,
                     const central_directory::Layout& layout, const EntryDecryption* decryption,
                     entry_records::CentralRecord& central, EntryLocation& location) {
  if (!DecodesEntryData(record, decryption)) return UNZ_BADZIPFILE;
  central = record;
  if (!LocateEntryData(headers, layout.bytesBefore, central, location)) {
    return headers.outOfMemory() ? UNZ_INTERNALERROR : UNZ_BADZIPFILE;
  }
  return UNZ_OK;
}

// PrepareEntryData for the entry the walk extracts. Memory that ran out
// while workers held theirs is had once they are stopped (their memory
// given back), as one thread would have had it: then the entry is prepared
// once more, and the rest of the call runs on this thread.
int PrepareEntryDataAlone(const entry_records::CentralRecord& record, ExtractionContext& context,
                          entry_records::CentralRecord& central, EntryLocation& location) {
  int result = PrepareEntryData(record, HeaderReader(record, context), context.layout, Decryption(context), central, location);
  if (result == UNZ_INTERNALERROR && context.pipeline && context.pipeline->StopWorkers()) {
    result = PrepareEntryData(record, HeaderReader(record, context), context.layout, Decryption(context), central, location);
  }
  return result;
}

// The fault of an entry that PrepareEntryData refused.
EntryFault PreparationFault(const entry_records::CentralRecord& record, const ExtractionContext& context) {
  if (!decoding::IsDecodedMethod(entry_records::DataMethod(record))) return EntryFault::kUnsupportedMethod;
  if ((record.flags & kFlagEncrypted) != 0 && Decryption(context) == nullptr) return EntryFault::kEncrypted;
  return DecodesEntryData(record, Decryption(context)) ? EntryFault::kBadRecord : EntryFault::kUnsupportedMethod;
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

// Collects the record of every file entry before the one of index current,
// reading the central directory from its start through the call's own
// reader; only the entries whose data the walk would decode, whose local
// header agrees, count. The walk's cursor is not moved.
// UNZ_OK; UNZ_INTERNALERROR when memory ran out or an earlier record could
// not be read (earlier is then incomplete).
int CollectEarlierRecords(const ArchiveAccess& archive, const EntryDecryption* decryption, uint64_t current,
                          std::vector<entry_spans::Record>& earlier) {
  central_directory::Cursor cursor(*archive.directory, archive.layout);
  try {
    while (cursor.Next() == central_directory::Cursor::Step::kRecord) {
      if (cursor.index() == current) return UNZ_OK;
      const entry_records::CentralRecord& central = cursor.record();
      if (!DecodesEntryData(central, decryption)) continue;
      const std::string name = cursor.DecodedName();
      EntryLocation location;
      if (entry_names::NameWithoutPathOffset(name, platform::kWindowsPathRules) != name.size() &&
          LocateEntryData(*archive.data, archive.layout.bytesBefore, central, location)) {
        earlier.push_back(CurrentRecord(location, central, name));
      }
    }
  } catch (const std::bad_alloc&) {
    // Incomplete.
  }
  return UNZ_INTERNALERROR;
}

// Judges the span of the entry whose data were just found; storedName is
// its name as the cursor decodes it, as for the earlier records. A span inside an earlier one is judged
// against every earlier record, collected once per call. Failing that, it
// is refused; negative codes are those of CollectEarlierRecords.
int JudgeCurrentSpan(const entry_spans::Record& record, ExtractionContext& context,
                     entry_spans::Verdict& verdict) {
  entry_spans::Ledger& ledger = context.spans;
  verdict = ledger.Admit(record.span, record.fields);
  if (verdict != entry_spans::Verdict::kNeedsHistory) return UNZ_OK;
  verdict = entry_spans::Verdict::kOverlapsEntry;
  std::vector<entry_spans::Record> earlier;
  const int code = CollectEarlierRecords(context, Decryption(context), context.entryIndex, earlier);
  if (code == UNZ_OK) {
    ledger.SetHistory(earlier);
    verdict = ledger.Admit(record.span, record.fields);
  }
  return code == UNZ_INTERNALERROR ? UNZ_OK : code;
}

// An entry that the host's selection leaves out: nothing is written or
// printed, but a file entry's span goes before the overlap ledger as if it
// were extracted, so that the entries selected are judged against every
// entry before them. UNZ_OK, or the code that ends the walk.
int PassOver(const entry_records::CentralRecord& record, const std::string& name, ExtractionContext& context) {
  if (entry_names::IsUnsafe(name, platform::kWindowsPathRules) ||
      entry_names::NameWithoutPathOffset(name, platform::kWindowsPathRules) == name.size()) {
    return UNZ_OK;
  }
  entry_records::CentralRecord central;
  EntryLocation location;
  if (PrepareEntryData(record, HeaderReader(record, context), context.layout, Decryption(context), central, location) != UNZ_OK) return UNZ_OK;
  entry_spans::Verdict verdict = entry_spans::Verdict::kAccepted;
  return JudgeCurrentSpan(CurrentRecord(location, central, name), context, verdict);
}

// With the options that judge what is already there (keepExisting,
// replaceOnlyOlder, onlyExisting): what is done instead of writing the
// entry, for what is, or is not, at the decision's output path; kWriteFile
// when it is written. Only a name that may lead to one of the call's own
// files is looked for in a destination that was empty.
EntryDecision::Action JudgeExisting(const EntryDecision& decision, const ExistingFiles& options,
                                    const DestinationState& destination, const WalkPosition& walk) {
  using Action = EntryDecision::Action;
  if (!options.JudgesExisting()) return Action::kWriteFile;
  bool lookFor = destination.destinationMayHoldFiles;
  try {
    lookFor = lookFor ||
              destination.made.MayLeadToFile(std::string_view(decision.path).substr(decision.belowDestination));
  } catch (const std::bad_alloc&) {
    lookFor = true;
  }
  if (!lookFor || !platform::PathIsTaken(decision.path)) {
    return options.onlyExisting ? Action::kPassOverAbsent : Action::kWriteFile;
  }
  if (options.keepExisting) return Action::kKeepExisting;
  if (!options.replaceOnlyOlder) return Action::kWriteFile;
  const std::optional<int64_t> entryTime = CurrentMetadata(walk).modified;
  const std::optional<int64_t> fileTime = platform::ModificationTime(decision.path);
  return !fileTime || (entryTime && *fileTime < *entryTime) ? Action::kWriteFile : Action::kKeepExisting;
}

// True when path (an output's parent directory, or a directory entry's
// directory) leads outside the destination through a link that the
// destination held: the entry is refused as an unsafe name is. Only a
// destination that held something when the call began can hold a link; one
// the call made itself holds none.
bool LeadsOutsideThroughLink(const std::string& path, const DestinationState& destination) {
  return destination.destinationMayHoldFiles && destination.tree &&
         path.size() > destination.tree->prefix().size() && destination.tree->LeadsOutside(path);
}

void Decide(EntryDecision& decision, EntryDecision::Action action) { decision.action = action; }

void Stop(EntryDecision& decision, int code, const char* where) {
  decision.action = EntryDecision::Action::kStop;
  decision.code = code;
  decision.where = where;
}

void Refuse(EntryDecision& decision, EntryFault fault, int code = kEntrySkipped) {
  decision.action = EntryDecision::Action::kRefuse;
  decision.fault = fault;
  decision.code = code;
}

// True when the entry's path conflicts with an earlier entry's
// (claimed_paths.h): the archive itself holds a file where the entry needs a
// directory, or the reverse; or when it lies below a link that an earlier
// entry made. Judged by the names alone, before anything is made for the
// entry, so that a check refuses what extraction refuses: the entry is then
// refused, as conflicting or as an unsafe name. Otherwise the entry's path
// is claimed (as a link's, for a link entry).
bool RefusedByClaims(EntryDecision& decision, EntryClaims& claims) {
  switch (claims.claimed.ClaimPath(decision.name, decision.link)) {
    case ClaimedPaths::Verdict::kClaimed: return false;
    case ClaimedPaths::Verdict::kConflicts: Refuse(decision, EntryFault::kConflicting); return true;
    case ClaimedPaths::Verdict::kBelowLink: Refuse(decision, EntryFault::kUnsafeName); return true;
  }
  return false;
}

// A directory entry in a walk that writes: its directory below the
// destination, unless names lose their directories.
void JudgeDirectory(const EntryPlace& place, ExtractionContext& context, EntryDecision& decision) {
  // Without paths, or where only what exists is written, there is nothing to make.
  const bool onlyExisting = context.options != nullptr && context.options->onlyExisting;
  if (place.withoutPath || onlyExisting) return Decide(decision, EntryDecision::Action::kNothing);
  decision.path = std::string(place.destDir) + decision.name;
  std::string_view bare(decision.path);
  while (!bare.empty() && (bare.back() == '/' || bare.back() == '\\')) bare.remove_suffix(1);
  if (LeadsOutsideThroughLink(std::string(bare), context)) return Refuse(decision, EntryFault::kUnsafeName);
  if (RefusedByClaims(decision, context)) return;
  Decide(decision, EntryDecision::Action::kMakeDirectory);
}

// The name of an entry in a check or a stream, which write nothing: a
// directory entry is whole (in a check, once its path is judged), a file
// entry's data are checked (or sent) once they are judged. Nothing that only
// the disk would tell is judged here; a link entry's path, for its target,
// is its name (without paths, the last part). True when the data are to be judged.
bool JudgeWithoutWriting(bool directory, const EntryPlace& place, ExtractionContext& context,
                         EntryDecision& decision) {
  const bool check = context.check != nullptr;
  // Without paths, a check claims none (nothing goes below anything), and a
  // link's target is judged from where the link would go.
  decision.claimsPath = check && !place.withoutPath;
  if (check && decision.link) {
    decision.path = decision.name.substr(
        place.withoutPath ? entry_names::NameWithoutPathOffset(decision.name, platform::kWindowsPathRules) : 0);
  }
  if (directory) {
    if (!check || !RefusedByClaims(decision, context)) Decide(decision, EntryDecision::Action::kNothing);
    return false;
  }
  Decide(decision, check ? EntryDecision::Action::kCheckData : EntryDecision::Action::kStreamData);
  return true;
}

// The entry's name, as the cursor decodes it, into decision.name. Where the
// walk asked minizip of the record (extraction_context.h), minizip's
// reading of it comes first, and a record it cannot read stops the walk
// with its code. False after Stop.
bool ReadName(unzFile archive, WalkPosition& walk, EntryDecision& decision) {
  if (walk.recordAskedOfMinizip) {
    unz_file_info64 info{};
    std::string name;
    const int code = ReadCurrentEntry(archive, info, name);
    if (code != UNZ_OK) {
      Stop(decision, code, "unzGetCurrentFileInfo");
      return false;
    }
  }
  // What minizip read and the cursor did not (memory ran out for it, or a
  // read failed that did not fail for minizip).
  if (walk.recordStep == central_directory::Cursor::Step::kNoMemory) {
    Stop(decision, UNZ_INTERNALERROR, nullptr);
    return false;
  }
  if (walk.recordStep != central_directory::Cursor::Step::kRecord) {
    Stop(decision, UNZ_ERRNO, "unzGetCurrentFileInfo");
    return false;
  }
  decision.name = walk.cursor->DecodedName();
  walk.recordRead = true;
  return true;
}

// The host's selection of the entry named name: the verdict the workers'
// look-ahead had of it, when it asked, else the selection's own.
bool Selected(const std::string& name, ExtractionContext& context) {
  if (context.pipeline) {
    if (const std::optional<bool> ahead = context.pipeline->SelectedAhead(context.entryIndex, name)) return *ahead;
  }
  return context.options->selects(name);
}

// Judges what the name alone tells, the entry read first. True when the
// entry's data are to be judged next (a file entry to check, stream or
// write, its action set already).
bool JudgeName(unzFile archive, const EntryPlace& place, ExtractionContext& context, EntryDecision& decision) {
  decision.byName = true;
  if (!ReadName(archive, context, decision)) return false;
  const std::string& name = decision.name;
  if (context.options != nullptr && context.options->selects && !Selected(name, context)) {
    const int judged = PassOver(context.cursor->record(), name, context);
    if (judged != UNZ_OK) Stop(decision, judged, "unzGoToFilePos64");
    return false;
  }
  if (entry_names::IsUnsafe(name, platform::kWindowsPathRules)) {
    Refuse(decision, EntryFault::kUnsafeName);
    return false;
  }
  const size_t nameWithoutPath = entry_names::NameWithoutPathOffset(name, platform::kWindowsPathRules);
  const bool directory = nameWithoutPath == name.size();  // or an empty name
  // A stream sends a link's data, its target, as a file's.
  decision.link = !directory && context.options != nullptr && context.options->makeLinks &&
                  context.options->dataOut == nullptr && platform::kMakesLinks &&
                  IsLinkEntry(context.cursor->versionMadeBy(), context.cursor->externalAttributes());
  if (context.check != nullptr || (context.options != nullptr && context.options->dataOut != nullptr)) {
    return JudgeWithoutWriting(directory, place, context, decision);
  }
  if (place.destDir == nullptr) {  // no prefix to build an output path from, as if it could not be allocated
    Stop(decision, UNZ_INTERNALERROR, nullptr);
    return false;
  }
  if (directory) {
    JudgeDirectory(place, context, decision);
    return false;
  }
  decision.path = std::string(place.destDir) + (place.withoutPath ? name.substr(nameWithoutPath) : name);
  decision.belowDestination = std::strlen(place.destDir);
  decision.claimsPath = !place.withoutPath;
  Decide(decision, EntryDecision::Action::kWriteFile);
  return true;
}

// Judges a file entry's records, local header and span, for the action that
// its name decided.
void JudgeData(ExtractionContext& context, EntryDecision& decision) {
  decision.byName = false;
  const entry_records::CentralRecord& record = context.cursor->record();
  const int prepared = PrepareEntryDataAlone(record, context, decision.central, decision.location);
  if (prepared == UNZ_INTERNALERROR) return Refuse(decision, EntryFault::kNoMemory, UNZ_INTERNALERROR);
  if (prepared != UNZ_OK) return Refuse(decision, PreparationFault(record, context), prepared);
  entry_spans::Verdict verdict = entry_spans::Verdict::kAccepted;
  const int judged =
      JudgeCurrentSpan(CurrentRecord(decision.location, decision.central, decision.name), context, verdict);
  if (judged != UNZ_OK) return Stop(decision, judged, "unzGoToFilePos64");
  // The same file, listed twice, is passed over.
  if (verdict == entry_spans::Verdict::kRepeat) return Decide(decision, EntryDecision::Action::kNothing);
  if (verdict != entry_spans::Verdict::kAccepted) return Refuse(decision, EntryFault::kOverlapping);
  if (decision.claimsPath) RefusedByClaims(decision, context);
}

// Judges a file entry that the walk writes below the destination, its data
// accepted: a worker may have written it ahead (then it is the walk's to
// finish, whatever else holds), the host may keep what is there, and its
// directory may lead outside through a link. Where the host judges what is
// there, a worker made only a file it created where nothing was
// (entry_pipeline.h): nothing would be at the path for one thread either,
// and the entry is written; so the worker's file is taken before what is
// at the path is looked at.
void JudgeWrite(ExtractionContext& context, EntryDecision& decision) {
  // A link entry is never written ahead (EntryPipeline::Writes::makesLinks).
  if (context.pipeline && !decision.link) {
    decision.written = context.pipeline->TakeWritten(context.entryIndex, decision.central,
                                                     decision.location.dataStart, decision.path);
    if (decision.written != nullptr) return Decide(decision, EntryDecision::Action::kKeepWritten);
  }
  const EntryDecision::Action existing = context.options == nullptr
                                             ? EntryDecision::Action::kWriteFile
                                             : JudgeExisting(decision, *context.options, context, context);
  if (existing != EntryDecision::Action::kWriteFile) return Decide(decision, existing);
  if (LeadsOutsideThroughLink(entry_names::ParentPath(decision.path, platform::kWindowsPathRules), context)) {
    return Refuse(decision, EntryFault::kUnsafeName);
  }
  if (decision.link) Decide(decision, EntryDecision::Action::kMakeLink);
}

}  // namespace

EntryMetadata CurrentMetadata(const WalkPosition& walk) {
  const central_directory::Cursor& cursor = *walk.cursor;
  return MetadataOf(cursor.versionMadeBy(), cursor.externalAttributes(), cursor.dosDateTime(), cursor.extraField(),
                    cursor.record().extraSize);
}

bool LinkTargetStaysInside(const EntryDecision& decision, const std::string& target,
                           const ExtractionContext& context) {
  const bool written = context.check == nullptr;
  const std::string_view below = std::string_view(decision.path).substr(decision.belowDestination);
  std::string resolved;
  size_t climbed = 0;
  if (!entry_names::ResolveLinkTarget(below, target, resolved, climbed)) return false;
  if (!written || !context.destinationMayHoldFiles || !context.tree) return true;
  // A link of the destination's own on the way back up would lead ".." elsewhere.
  std::string directory = entry_names::ParentPath(decision.path, platform::kWindowsPathRules);
  for (size_t i = 0; i < climbed; ++i) {
    if (platform::IsSymbolicLink(directory)) return false;
    directory = entry_names::ParentPath(directory, platform::kWindowsPathRules);
  }
  const std::string destination = decision.path.substr(0, decision.belowDestination);
  return resolved.empty() || !LeadsOutsideThroughLink(destination + resolved, context);
}

EntryDecision JudgeEntry(unzFile archive, const EntryPlace& place, ExtractionContext& context) {
  EntryDecision decision;
  try {
    if (!JudgeName(archive, place, context, decision)) return decision;
  } catch (const std::bad_alloc&) {
    Stop(decision, UNZ_INTERNALERROR, nullptr);
    decision.byName = false;
    return decision;
  }
  JudgeData(context, decision);
  if (decision.action == EntryDecision::Action::kWriteFile) JudgeWrite(context, decision);
  return decision;
}

}  // namespace zrvarn
