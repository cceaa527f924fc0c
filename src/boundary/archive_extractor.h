// archive_extractor.h -- the worker behind the extraction export.
//
// Stateless: no data members; every method takes what it needs as arguments.
// Results are 0 or the archive library's negative codes (UNZ_*), except where
// a method says otherwise.
#pragma once

#include <string>

#include <unzip.h>

namespace zrvarn {

class EntryCheck;
struct ExtractionContext;
struct ExtractionOptions;

class ArchiveExtractor {
 public:
  // Extracts every entry of the archive at zipPath below destDir, a plain
  // text prefix of every output path (pass it with a trailing separator).
  // 0 when every entry was extracted whole and correct, or the archive holds
  // none; -1 when the archive is missing or cannot be opened, or any entry
  // failed or was skipped (each such entry has printed its line).
  int Extract(const char* zipPath, const char* destDir);

  // Runs Extract's walk as a check (entry_check.h): nothing is written, every
  // entry is judged, and each failing one is reported to check instead of
  // printing its line. 0 exactly when Extract would have extracted every
  // entry whole (into an empty destination), else -1.
  int Check(const char* zipPath, EntryCheck& check);

  // Extract, or with a check Check (destDir then unused); with options
  // (extraction_options.h), as they ask.
  int Walk(const char* zipPath, const char* destDir, EntryCheck* check, const ExtractionOptions* options = nullptr);

  // Visits the entries of an open archive in central-directory order, up to
  // the entry count, stopping at the first entry whose step returns a negative
  // code or when the walk cannot move on. The archive, freshly opened from
  // zipPath through ArchiveFileDefinition, stands on its first entry; the
  // entry step reads records and data from zipPath itself, and when the count
  // is 0xFFFF the walk is bounded by the central directory's end (see
  // end_record.h). password is not used: nothing is decrypted. With a check,
  // as Check. 0 or -1, as
  // Extract; -1 without a zipPath. An archive whose records disagree with
  // minizip's reading of them is refused (-1, nothing printed or extracted).
  int ExtractAll(unzFile archive, const char* destDir, int extractWithoutPath, const char* password,
                 const char* zipPath, EntryCheck* check = nullptr, const ExtractionOptions* options = nullptr);

  // Extracts the entry on which archive stands, leaving the handle there.
  // Returns kEntryDone, kEntrySkipped or a negative code (entry_outcome.h).
  // Its data are read through the context's readers and decoded by the
  // method's decoder. A file entry whose archive bytes overlap those of an
  // entry extracted before in the call, or the central directory, is refused
  // (a line, nothing created, kEntrySkipped); an exact repeat of an extracted
  // entry's record is passed over (kEntryDone). An existing file is replaced
  // only by a whole, correct entry (replacement_file.h).
  int ExtractCurrent(unzFile archive, const char* destDir, const int* extractWithoutPath,
                     ExtractionContext& context);

  // Creates every directory along path (entry_names::DirPathPrefixes).
  // 0 for an empty path, UNZ_INTERNALERROR when memory runs out, else 1.
  // With a context, directories that the call already made or found are not
  // made again, and those made now are recorded.
  int MakeDirPath(const char* path, ExtractionContext* context = nullptr);

  // Creates one directory through the tool library; always 0.
  int MakeDir(const char* path);

  // Creates the directory of a directory entry (path ends in its separator),
  // and its missing parents when the first try leaves nothing there.
  // kEntryDone, or kEntrySkipped after printing "error creating directory".
  // With a context, as MakeDirPath.
  int MakeEntryDirectory(const std::string& path, ExtractionContext* context = nullptr);
};

}  // namespace zrvarn
