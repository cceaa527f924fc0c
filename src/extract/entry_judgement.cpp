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

// Finds the data of the entry whose central record is record. Only the
// methods that decoding::IsDecodedMethod names are decoded, and nothing is
// decrypted: anything else is refused as a bad archive before its data are
// looked at, so that no undecoded or undecrypted bytes reach the disk. Then
// the local header is checked, as minizip checks it, and central is record.
// UNZ_OK or UNZ_BADZIPFILE; UNZ_INTERNALERROR when memory ran out for the
// data reader's window (no fault of the archive's).
int PrepareEntryData(const entry_records::CentralRecord& record, ExtractionContext& context,
                     entry_records::CentralRecord& central, EntryLocation& location) {
  if (!decoding::IsDecodedMethod(record.method)) return UNZ_BADZIPFILE;
  if (record.flags & kFlagEncrypted) return UNZ_BADZIPFILE;
  central = record;
  if (!LocateEntryData(*context.data, context.layout.bytesBefore, central, location)) {
    return context.data->outOfMemory() ? UNZ_INTERNALERROR : UNZ_BADZIPFILE;
  }
  return UNZ_OK;
}

// PrepareEntryData for the entry the walk extracts. Memory that ran out
// while workers held theirs is had once they are stopped (their memory
// given back), as one thread would have had it: then the entry is prepared
// once more, and the rest of the call runs on this thread.
int PrepareEntryDataAlone(const entry_records::CentralRecord& record, ExtractionContext& context,
                          entry_records::CentralRecord& central, EntryLocation& location) {
  int result = PrepareEntryData(record, context, central, location);
  if (result == UNZ_INTERNALERROR && context.pipeline && context.pipeline->StopWorkers()) {
    result = PrepareEntryData(record, context, central, location);
  }
  return result;
}

// The fault of an entry that PrepareEntryData refused.
EntryFault PreparationFault(const entry_records::CentralRecord& record) {
  if (!decoding::IsDecodedMethod(record.method)) return EntryFault::kUnsupportedMethod;
  return (record.flags & kFlagEncrypted) ? EntryFault::kEncrypted : EntryFault::kBadRecord;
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
// whose local header agrees, count. The walk's cursor is not moved.
// UNZ_OK; UNZ_INTERNALERROR when memory ran out or an earlier record could
// not be read (earlier is then incomplete).
int CollectEarlierRecords(ExtractionContext& context, std::vector<entry_spans::Record>& earlier) {
  central_directory::Cursor cursor(*context.directory, context.layout);
  try {
    while (cursor.Next() == central_directory::Cursor::Step::kRecord) {
      if (cursor.index() == context.entryIndex) return UNZ_OK;
      const entry_records::CentralRecord& central = cursor.record();
      if (!decoding::IsDecodedMethod(central.method) || (central.flags & kFlagEncrypted) != 0) continue;
      const std::string name = cursor.DecodedName();
      EntryLocation location;
      if (entry_names::NameWithoutPathOffset(name, platform::kWindowsPathRules) != name.size() &&
          LocateEntryData(*context.data, context.layout.bytesBefore, central, location)) {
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
  const int code = CollectEarlierRecords(context, earlier);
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
  if (PrepareEntryData(record, context, central, location) != UNZ_OK) return UNZ_OK;
  entry_spans::Verdict verdict = entry_spans::Verdict::kAccepted;
  return JudgeCurrentSpan(CurrentRecord(location, central, name), context, verdict);
}

// With the options that judge what is already there (keepExisting,
// replaceOnlyOlder, onlyExisting): what is done instead of writing the
// entry, for what is, or is not, at the decision's output path; kWriteFile
// when it is written. Only a name that may lead to one of the call's own
// files is looked for in a destination that was empty.
EntryDecision::Action JudgeExisting(const EntryDecision& decision, ExtractionContext& context) {
  using Action = EntryDecision::Action;
  const ExtractionOptions* const options = context.options;
  if (options == nullptr || !options->JudgesExisting()) return Action::kWriteFile;
  bool lookFor = context.destinationMayHoldFiles;
  try {
    lookFor = lookFor || context.made.MayLeadToFile(std::string_view(decision.path).substr(decision.belowDestination));
  } catch (const std::bad_alloc&) {
    lookFor = true;
  }
  if (!lookFor || !platform::PathIsTaken(decision.path)) {
    return options->onlyExisting ? Action::kPassOverAbsent : Action::kWriteFile;
  }
  if (options->keepExisting) return Action::kKeepExisting;
  if (!options->replaceOnlyOlder) return Action::kWriteFile;
  const std::optional<int64_t> entryTime = CurrentMetadata(context).modified;
  const std::optional<int64_t> fileTime = platform::ModificationTime(decision.path);
  return !fileTime || (entryTime && *fileTime < *entryTime) ? Action::kWriteFile : Action::kKeepExisting;
}

// True when path (an output's parent directory, or a directory entry's
// directory) leads outside the destination through a link that the
// destination held: the entry is refused as an unsafe name is. Only a
// destination that held something when the call began can hold a link; one
// the call made itself holds none.
bool LeadsOutsideThroughLink(const std::string& path, const ExtractionContext& context) {
  return context.destinationMayHoldFiles && context.tree && path.size() > context.tree->prefix().size() &&
         context.tree->LeadsOutside(path);
}

void Decide(EntryDecision& decision, EntryDecision::Action action) { decision.action = action; }

// True when the entry's path conflicts with an earlier entry's
// (claimed_paths.h): the archive itself holds a file where the entry needs a
// directory, or the reverse. Judged by the names alone, before anything is
// made for the entry, so that a check refuses what extraction refuses.
// Otherwise the entry's path is claimed.
bool Conflicts(const EntryDecision& decision, ExtractionContext& context) {
  return !context.claimed.Claim(decision.name);
}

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
  if (Conflicts(decision, context)) return Refuse(decision, EntryFault::kConflicting);
  Decide(decision, EntryDecision::Action::kMakeDirectory);
}

// The name of an entry in a check or a stream, which write nothing: a
// directory entry is whole (in a check, once its path is judged), a file
// entry's data are checked (or sent) once they are judged. Nothing that only
// the disk would tell is judged here. True when the data are to be judged.
bool JudgeWithoutWriting(bool directory, ExtractionContext& context, EntryDecision& decision) {
  const bool check = context.check != nullptr;
  decision.claimsPath = check;
  if (directory) {
    if (check && Conflicts(decision, context)) Refuse(decision, EntryFault::kConflicting);
    else Decide(decision, EntryDecision::Action::kNothing);
    return false;
  }
  Decide(decision, check ? EntryDecision::Action::kCheckData : EntryDecision::Action::kStreamData);
  return true;
}

// The entry's name, as the cursor decodes it, into decision.name. Where the
// walk asked minizip of the record (extraction_context.h), minizip's
// reading of it comes first, and a record it cannot read stops the walk
// with its code. False after Stop.
bool ReadName(unzFile archive, ExtractionContext& context, EntryDecision& decision) {
  if (context.recordAskedOfMinizip) {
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
  if (context.recordStep == central_directory::Cursor::Step::kNoMemory) {
    Stop(decision, UNZ_INTERNALERROR, nullptr);
    return false;
  }
  if (context.recordStep != central_directory::Cursor::Step::kRecord) {
    Stop(decision, UNZ_ERRNO, "unzGetCurrentFileInfo");
    return false;
  }
  decision.name = context.cursor->DecodedName();
  context.recordRead = true;
  return true;
}

// Judges what the name alone tells, the entry read first. True when the
// entry's data are to be judged next (a file entry to check, stream or
// write, its action set already).
bool JudgeName(unzFile archive, const EntryPlace& place, ExtractionContext& context, EntryDecision& decision) {
  decision.byName = true;
  if (!ReadName(archive, context, decision)) return false;
  const std::string& name = decision.name;
  if (context.options != nullptr && context.options->selects && !context.options->selects(name)) {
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
  if (context.check != nullptr || (context.options != nullptr && context.options->dataOut != nullptr)) {
    return JudgeWithoutWriting(directory, context, decision);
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
  if (prepared != UNZ_OK) return Refuse(decision, PreparationFault(record), prepared);
  entry_spans::Verdict verdict = entry_spans::Verdict::kAccepted;
  const int judged =
      JudgeCurrentSpan(CurrentRecord(decision.location, decision.central, decision.name), context, verdict);
  if (judged != UNZ_OK) return Stop(decision, judged, "unzGoToFilePos64");
  // The same file, listed twice, is passed over.
  if (verdict == entry_spans::Verdict::kRepeat) return Decide(decision, EntryDecision::Action::kNothing);
  if (verdict != entry_spans::Verdict::kAccepted) return Refuse(decision, EntryFault::kOverlapping);
  if (decision.claimsPath && Conflicts(decision, context)) Refuse(decision, EntryFault::kConflicting);
}

// Judges a file entry that the walk writes below the destination, its data
// accepted: the host may keep what is there, a worker may have written it
// ahead (then it is the walk's to finish, whatever else holds), and its
// directory may lead outside through a link.
void JudgeWrite(ExtractionContext& context, EntryDecision& decision) {
  const EntryDecision::Action existing = JudgeExisting(decision, context);
  if (existing != EntryDecision::Action::kWriteFile) return Decide(decision, existing);
  if (context.pipeline) {
    decision.written = context.pipeline->TakeWritten(context.entryIndex, decision.central,
                                                     decision.location.dataStart, decision.path);
    if (decision.written != nullptr) return Decide(decision, EntryDecision::Action::kKeepWritten);
  }
  if (LeadsOutsideThroughLink(entry_names::ParentPath(decision.path, platform::kWindowsPathRules), context)) {
    Refuse(decision, EntryFault::kUnsafeName);
  }
}

}  // namespace

EntryMetadata CurrentMetadata(const ExtractionContext& context) {
  const central_directory::Cursor& cursor = *context.cursor;
  return MetadataOf(cursor.versionMadeBy(), cursor.externalAttributes(), cursor.dosDateTime(), cursor.extraField(),
                    cursor.record().extraSize);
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
